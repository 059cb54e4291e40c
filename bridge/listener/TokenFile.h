// The per-session secret of the listener: random, new at every start, written to a file that only the user can
// read (programs of the user's that pilot through the bridge read it there) and embedded in the adapter page.
#pragma once

#include <optional>
#include <string>

namespace qxbridge {

// 32 random bytes from the system's generator, as 64 lower-case hex digits; none when it fails.
std::optional<std::string> NewToken();

// Writes `token` and a newline to `path`, replacing any older file, readable and writable by the current user
// only (a protected access list naming just the user); the folder is made if missing. Empty on success, else
// the reason.
std::string WriteTokenFile(const std::wstring& path, const std::string& token);

}  // namespace qxbridge
