// UTF-8 and the wide texts of Windows' own calls, for the programs that take names from the command line, the
// registry or a mapping file: one conversion each way, and a full path. Empty (or none) when a text does not
// convert: a caller that needs the difference checks the input first.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace qx {

inline std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr) != size) return {};
    return out;
}

inline std::wstring WideFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size) != size) return {};
    return out;
}

// The full path of `path` (relative to the current folder); none when Windows cannot make one.
inline std::optional<std::wstring> FullPath(const std::wstring& path) {
    if (path.empty()) return std::nullopt;
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return std::nullopt;
    full.resize(length);
    return full;
}

}  // namespace qx
