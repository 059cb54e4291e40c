// The terminal's window kinds as applications name them, and the set of kinds a pilot-windows request
// (request code 5) carries: shared by the library (which reads the caller's list), the daemon (which checks
// the set it receives) and the tools (which print it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

// Kind codes: the terminal's own (1 to 6), -1 for every kind, 0 for a name nobody knows.
inline constexpr std::int32_t kWindowKindAll = -1;
inline constexpr std::int32_t kWindowKindNone = 0;

struct WindowKindName {
    const char* name;
    std::int32_t code;
};

// In the order of their codes, "All" first.
inline constexpr WindowKindName kWindowKindNames[] = {
    {"All", kWindowKindAll}, {"Vista", 1}, {"FullQuote", 2}, {"OrderBook", 3},
    {"TimeSales", 4},        {"News", 5},  {"Chart", 6},
};

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    return true;
}

// The code of a kind name: the whole name, without regard to ASCII letter case; kWindowKindNone otherwise.
inline std::int32_t WindowKindCode(std::string_view name) noexcept {
    for (const WindowKindName& entry : kWindowKindNames) {
        if (EqualsIgnoringAsciiCase(name, entry.name)) return entry.code;
    }
    return kWindowKindNone;
}

// The name of a kind code; null for a code no name has.
inline const char* WindowKindNameOf(std::int32_t code) noexcept {
    for (const WindowKindName& entry : kWindowKindNames) {
        if (entry.code == code) return entry.name;
    }
    return nullptr;
}

// ---- The set of kinds of a pilot-windows request: one bit per kind. Bit n stands for the terminal's kind n
// (1 to 6); bit 0 for "All" (every window of every registered module, as a plain pilot request). Any other
// bit is unknown: a daemon refuses a set holding one, and a set without any bit.

inline constexpr std::uint32_t kWindowKindBitAll = 1u << 0;
inline constexpr std::uint32_t kWindowKindBitsKnown = 0x7Fu;  // bits 0 to 6

inline constexpr std::uint32_t WindowKindBit(std::int32_t code) noexcept {
    if (code == kWindowKindAll) return kWindowKindBitAll;
    if (code >= 1 && code <= 6) return 1u << code;
    return 0;
}

// The kinds of a set, by name, in the order of their codes: "Vista,Chart", "All", or "" for none. Unknown
// bits are not named.
inline std::string WindowKindBitsText(std::uint32_t bits) {
    std::string text;
    for (const WindowKindName& entry : kWindowKindNames) {
        if ((bits & WindowKindBit(entry.code)) == 0) continue;
        if (!text.empty()) text += ',';
        text += entry.name;
    }
    return text;
}

// The list of kinds an application gives PilotQuodrixWindows, read into a set.
//  - Items are separated by commas; blanks (spaces and tabs) around an item are dropped ("Vista, Chart").
//  - Each item is a kind name that AddPilotingModule takes, letter case aside; "All" stands for every kind.
//  - A kind named twice counts once.
//  - Refused: a null or empty list (or one of blanks only), an empty item ("Vista,,Chart", "Vista,"), an
//    unknown name ("Full Quote", "Charts"), a list longer than kMaxWindowKindList characters (it is not
//    read beyond that).
inline constexpr std::size_t kMaxWindowKindList = 256;

struct WindowKindList {
    enum class Status { Ok, Empty, EmptyItem, UnknownKind, TooLong };
    Status status = Status::Empty;
    std::uint32_t bits = 0;
    // For EmptyItem and UnknownKind: where the item refused lies in the list (blanks around it dropped).
    std::size_t itemOffset = 0;
    std::size_t itemLength = 0;
    bool ok() const noexcept { return status == Status::Ok; }
};

inline WindowKindList ParseWindowKindList(const char* text) noexcept {
    WindowKindList result;
    if (text == nullptr) return result;
    std::size_t length = 0;
    while (length <= kMaxWindowKindList && text[length] != '\0') ++length;
    if (length > kMaxWindowKindList) {
        result.status = WindowKindList::Status::TooLong;
        return result;
    }
    const std::string_view list(text, length);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (list.find_first_not_of(" \t") == std::string_view::npos) return result;  // Empty
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
        std::size_t first = start, last = end;
        while (first < last && blank(list[first])) ++first;
        while (last > first && blank(list[last - 1])) --last;
        const std::string_view item = list.substr(first, last - first);
        const std::int32_t code = item.empty() ? kWindowKindNone : WindowKindCode(item);
        if (code == kWindowKindNone) {
            result.status = item.empty() ? WindowKindList::Status::EmptyItem : WindowKindList::Status::UnknownKind;
            result.bits = 0;
            result.itemOffset = first;
            result.itemLength = item.size();
            return result;
        }
        result.bits |= WindowKindBit(code);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    result.status = WindowKindList::Status::Ok;
    return result;
}

// The kinds of the windows a value reached, for a log line: each code by its name, in ascending order, a code
// without a name as "Kind<code>" ("Kind9", "Kind-3"). Never holds a bracket, a blank or a comma inside a
// name, so that a reader splits it at the commas.
template <class Codes>
std::string WindowKindCodesText(const Codes& ascendingCodes) {
    std::string text;
    for (const auto code : ascendingCodes) {
        if (!text.empty()) text += ',';
        const char* name = WindowKindNameOf(static_cast<std::int32_t>(code));
        if (name != nullptr && code != kWindowKindAll) {
            text += name;
        } else {
            text += "Kind";
            text += std::to_string(static_cast<long long>(code));
        }
    }
    return text;
}

}  // namespace qx
