// The command's arguments as UTF-8: argv holds them in the ANSI code page, which cannot carry every name.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The command's own `count` arguments (after the program and command names), read from the wide command line;
// nothing when the wide command line does not line up with them.
std::optional<std::vector<std::string>> Utf8CommandArguments(std::size_t count);

// The command's own arguments (argc, argv after the program and command names) in UTF-8; argv's ANSI form when
// the wide command line does not line up with them.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
