/*
 * Reads the bridge's mapping file whole through a Windows handle; none when it cannot be opened or
 * a read fails.
 */
#include "bridge/BridgeFile.h"

#include "bridge/BridgeConfig.h"
#include "common/UniqueResource.h"

namespace qxbridge {

std::optional<std::string> ReadBridgeFile(const std::wstring& path) {
    qx::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string text;
    char buffer[16384];
    // Reading stops once the text passes kMaxConfigText, so an oversized file arrives longer than
    // the parser accepts.
    while (text.size() <= kMaxConfigText) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        text.append(buffer, got);
    }
    return text;
}

}  // namespace qxbridge
