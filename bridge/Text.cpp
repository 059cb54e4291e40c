/*
 * Byte-level text helpers: ASCII-only case folding and comparison, trimming, checks for control
 * characters, ASCII and UTF-8, quoting of outside text for one-line messages, and strict integer
 * parsing. No locale is read, and bytes from 0x80 up are never case-folded.
 */
#include "bridge/Text.h"

#include <charconv>

namespace qxbridge {

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Sizes are compared first, so unequal lengths return without building upper-case copies.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AsciiUpper(a) == AsciiUpper(b);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Bytes from 0x80 up are not counted, so UTF-8 text beyond ASCII passes.
bool HasControlCharacter(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Refuses lead bytes 0xC0, 0xC1 and above 0xF4, overlong forms, surrogates and code points above
// 0x10FFFF. "\xE2\x82\xAC" builds 0x2, then 0x82, then 0x20AC, at least 0x800, so it passes;
// "\xED\xA0\x80" gives 0xD800 and fails.
bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned int code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end fails
        // instead of reading past it.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

namespace {

// Escaped bytes become \xHH (a tab gives \x09), so the result stays on one line and cannot close
// its own quotes. Past limit the text is cut and its full size appended.
std::string Quoted(std::string_view text, std::size_t limit, bool keepBackslash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    const std::size_t shown = text.size() < limit ? text.size() : limit;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x7F || byte == '"' || (byte == '\\' && !keepBackslash)) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
    if (shown < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace

std::string Printable(std::string_view text, std::size_t limit) { return Quoted(text, limit, false); }

std::string PrintablePath(std::string_view text, std::size_t limit) { return Quoted(text, limit, true); }

// from_chars takes no leading '+' or blanks; trailing characters or an out-of-range number return
// false.
bool ParseInt32(std::string_view text, int& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [rest, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && rest == end;
}

}  // namespace qxbridge
