// The bridge's mapping file as the qxpilot commands read it: by a UTF-8 path, at most one byte more than the
// parser reads (so that it reports a file too large).
#pragma once

#include <optional>
#include <string>

// The wide form of a UTF-8 text; empty when it does not convert.
std::wstring Utf8ToWide(const std::string& text);

// The file's bytes; none when it cannot be opened or read.
std::optional<std::string> ReadBridgeFile(const std::string& utf8Path);
