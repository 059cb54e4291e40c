// Small text helpers of the bridge: pure functions on byte strings (UTF-8 in, bytes out).
#pragma once

#include <string>
#include <string_view>

namespace qxbridge {

// ASCII letters folded to upper case; other bytes unchanged.
std::string AsciiUpper(std::string_view text);
// ASCII letters folded to lower case; other bytes unchanged.
std::string AsciiLower(std::string_view text);
// Equal when equal after ASCII case folding.
bool EqualsNoCase(std::string_view a, std::string_view b);
// Without leading and trailing blanks (space and tab).
std::string_view Trim(std::string_view text);
// A C0 control character or DEL anywhere.
bool HasControlCharacter(std::string_view text);
// Every byte below 0x80.
bool IsAscii(std::string_view text);
// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);
// The text for a message: quoted, cut to `limit` bytes, bytes outside printable ASCII written as \xHH, so that
// a hostile value can neither split a line nor flood it.
std::string Printable(std::string_view text, std::size_t limit = 64);
// As Printable, but a backslash stays itself: for a Windows path of our own (a configuration value, a program's
// folder), where \x5C would only hide the path from its reader.
std::string PrintablePath(std::string_view text, std::size_t limit = 300);
// Parses a whole decimal 32-bit integer (optional leading minus); false on anything else.
bool ParseInt32(std::string_view text, int& value);

}  // namespace qxbridge
