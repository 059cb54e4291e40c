// Who besides the administrators may change what a machine-wide registration runs. A qxpilot: link registered
// for every user (or installed for every user) runs qxpilot.exe with IQXPilotSt.dll from beside it and the
// mapping file it names in each user's session, and QXBridge.exe runs the daemon a mapping file names: whoever
// can write, delete, rename or re-permission one of them, or put a file beside the programs, runs code in every
// other user's session.
//
// The decision is pure: a security descriptor in, the grants that let someone other than the trusted accounts
// do that out (NonAdminWrites). Reading the descriptors of a path and of the folders above it is the thin
// platform part (CheckAdminOnly).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace qxbridge {

// What the object is to what runs: what matters differs.
enum class PathRole {
    File,           // a program, a library, a mapping file: changing its content, deleting, re-permissioning it
    ProgramFolder,  // the folder of a program: also adding a file or folder beside it (a DLL it would load, a
                    // ".local" folder), or deleting one of its files
    DataFolder,     // the folder of a mapping file: deleting or renaming the file inside it
    Ancestor,       // a folder above: renaming or deleting it, or the folder below, re-permissioning it
};

// One account's way in: "BUILTIN\Users (S-1-5-32-545) may write, delete".
struct WriteGrant {
    std::string trustee;  // the SID as text
    std::string rights;   // what it may do, in words
};

// The accounts always trusted: Administrators, SYSTEM, TrustedInstaller. `alsoTrusted` adds SIDs (as text), e.g.
// the administrator running the registration, who owns what it just copied.
std::vector<std::string> AdminSids();

// The grants of `descriptor` (owner and access list) that let an account other than the trusted ones change
// the object in a way that matters for `role`. A missing access list lets everyone do everything; an owner that
// is not trusted may always re-permission. Inherit-only entries do not apply to the object itself; an entry
// that denies a right to everyone (or to the same account) before the one that grants it takes it back.
std::vector<WriteGrant> NonAdminWrites(PSECURITY_DESCRIPTOR descriptor, PathRole role,
                                       const std::vector<std::string>& alsoTrusted = {});
// The same for a descriptor written in SDDL (an installer's permission table); one grant "invalid" when the
// text is no descriptor.
std::vector<WriteGrant> NonAdminWritesOfSddl(std::wstring_view sddl, PathRole role,
                                             const std::vector<std::string>& alsoTrusted = {});

// A file to check: a program (its folder is then a ProgramFolder) or data (a DataFolder).
struct CheckedPath {
    std::wstring path;
    bool program = false;
};

// One finding: a path (or a folder above it) someone untrusted may change, or one whose permissions cannot be
// read (which counts as a finding: nothing is assumed safe).
struct WriteFinding {
    std::string path;     // UTF-8
    std::string problem;  // "BUILTIN\Users (S-1-5-32-545) may write, delete", or why it cannot be told
};

// The folders above a full path, nearest first, up to its root: C:\a\b\f.exe gives C:\a\b, C:\a and C:\;
// \\server\share\a\f gives \\server\share\a and \\server\share\. None for a relative path.
std::vector<std::wstring> FoldersAbove(const std::wstring& path);

// Checks each file, its folder and every folder above it up to the root (each folder once). Accounts are named
// where the system can name them.
std::vector<WriteFinding> CheckAdminOnly(const std::vector<CheckedPath>& paths,
                                         const std::vector<std::string>& alsoTrusted = {});

// The SIDs a registration made by this process may trust besides the administrators: this user's, when this
// process runs as an administrator (what it copied, it owns); else none.
std::vector<std::string> TrustedRunner();

// What a mapping file makes run or read in this user's own session, checked where it is used (each link, the
// bridge at start), since an installer's registration for every user is made without register-url's check:
// CheckAdminOnly trusting the administrators and this user, whose own files are theirs to change. A path this
// user cannot be told (the process token unreadable) trusts the administrators alone.
std::vector<WriteFinding> CheckOwnSession(const std::vector<CheckedPath>& paths);

// Findings in one line, for a log line, an error stream or a message box: "PATH: PROBLEM; PATH: PROBLEM", the
// first `shown` of them, then how many more ("; and 2 more").
std::string DescribeFindings(const std::vector<WriteFinding>& findings, std::size_t shown = 3);

// "DOMAIN\name (S-1-...)" where the system can name the SID, else the SID.
std::string NameOfSid(const std::string& sid);

}  // namespace qxbridge
