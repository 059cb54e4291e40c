// The bridge's mapping file read from disk, as QXBridge.exe and the qxpilot commands read it: at most one byte
// more than the parser takes (so that it reports a file too large). The one part of bridge/ that calls Windows.
#pragma once

#include <optional>
#include <string>

namespace qxbridge {

// The file's bytes; none when it cannot be opened or read.
std::optional<std::string> ReadBridgeFile(const std::wstring& path);

}  // namespace qxbridge
