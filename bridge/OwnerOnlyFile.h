// Files that only their owner may read: the bridge's log, the link log and the token file. What a trader pilots
// comes before the orders, and these files may sit in a folder other users share (a LogDir on a terminal
// server): each one is created with an access list that names the user alone, and one that is already there is
// used only when it is plainly the user's own (owned by the user, one name, not a link planted by someone else).
// Logs are kept within a size: past it the file becomes its ".1" sibling, replacing the older one.
#pragma once

#include "common/UniqueResource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qxbridge {

// The current user's SID as text (S-1-5-21-...); none when the process token cannot be read.
std::optional<std::wstring> CurrentUserSid();

// "O:<sid>D:P(A;;FA;;;<sid>)": owned by the user, full control for the user, nothing for anyone else, nothing
// inherited from the folder.
std::wstring OwnerOnlySddl(std::wstring_view userSid);

// What decides whether a file that is already there may be used.
struct ExistingFile {
    std::wstring ownerSid;       // empty when the owner cannot be read
    unsigned long links = 1;     // its names (hard links)
    bool reparsePoint = false;   // a symbolic link or a junction
};
// Empty when the file is the user's own; else why it is refused (another account owns it, it has more names
// than one, it is a link).
std::string ForeignFileProblem(const ExistingFile& file, std::wstring_view userSid);

struct OwnerOnlyOpen {
    qx::UniqueFile file;
    bool created = false;
    std::string problem;  // set when `file` is not
};
// Opens `path` for `access` (with FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, so that a log can be
// read, moved or deleted while in use): creates it owner-only, or opens the user's own file and makes its access
// list owner-only again (a log an older version left readable by others).
OwnerOnlyOpen OpenOwnerOnly(const std::wstring& path, unsigned long access);

// The name a log takes when it is set aside: "QXBridge-47801.log" -> "QXBridge-47801.1.log".
std::wstring RotatedPath(const std::wstring& path);

// How large a log grows before it is set aside: the current file and the one before stay, 8 MiB in all.
inline constexpr std::uint64_t kLogFileCap = 4 * 1024 * 1024;

// Appends `line` to the log at `path` that several processes write at once (the link log): under an exclusive
// lock of the whole file, on the file that has that name at that moment (another process may just have set it
// aside), setting it aside first when `line` would take it past `cap`. Waits for the lock at most `lockWaitMs`.
// Empty on success, else why not.
std::string AppendSharedLogLine(const std::wstring& path, std::string_view line, std::uint64_t cap,
                                unsigned long lockWaitMs);

}  // namespace qxbridge
