/*
 * Reads a whole file by a UTF-8 path through the wide-character file API, and stops once its bytes
 * go past the configuration limit.
 */
#include "tools/qxpilot/BridgeFile.h"

#include "bridge/BridgeConfig.h"

#include <windows.h>

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // With -1 the count includes the terminator, so 0 means failure and 1 means an empty text;
    // both give an empty result.
    if (length <= 1) return {};
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), length) != length) return {};
    // Drops the terminator: "ab" counts 3 and keeps 2.
    out.resize(static_cast<std::size_t>(length) - 1);
    return out;
}

std::optional<std::string> ReadBridgeFile(const std::string& utf8Path) {
    std::unique_ptr<FILE, FileCloser> file(_wfopen(Utf8ToWide(utf8Path).c_str(), L"rb"));
    if (!file) return std::nullopt;
    std::string text;
    char buffer[16384];
    // The read that passes the limit is kept, so the text can go past it by up to one buffer.
    while (text.size() <= qxbridge::kMaxConfigText) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        if (got == 0) break;
        text.append(buffer, got);
    }
    if (std::ferror(file.get())) return std::nullopt;
    return text;
}
