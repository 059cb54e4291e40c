/*
 * Opens, repairs and appends to files that only the current user may use. OpenOwnerOnly first
 * tries to create the file with an owner-only access list. When the file already exists, it opens
 * the name itself without following a link and uses Describe and ForeignFileProblem to decide
 * whether the file is the user's own. If others are granted access, OwnerAlone triggers a rewrite
 * of the access list before the file is used. AppendSharedLogLine builds on that open: it locks
 * the whole file, checks with SameFile that the name still refers to it, rotates the file when it
 * is over the cap, and then appends the line.
 */
#include "bridge/OwnerOnlyFile.h"

#include "common/WideText.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace qxbridge {

namespace {

std::string SystemError(DWORD error) { return "system error " + std::to_string(error); }

std::string Shown(const std::wstring& path) { return qx::Utf8FromWide(path); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What the handle's file is: its owner, its names, whether it is a link.
std::optional<ExistingFile> Describe(HANDLE file, std::string& problem) {
    // Both the owner and the file information are needed; a failure of either leaves `problem` set
    // and gives none, which the caller treats as a refusal.
    ExistingFile facts;
    PSID owner = nullptr;
    qx::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    const DWORD read = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                       nullptr, descriptor.put());
    if (read != ERROR_SUCCESS) {
        problem = "its owner cannot be read (" + SystemError(read) + ")";
        return std::nullopt;
    }
    qx::UniqueLocal<LPWSTR> text;
    // An owner that cannot be turned into text leaves ownerSid empty, which ForeignFileProblem
    // refuses as an owner that cannot be told.
    if (owner && ConvertSidToStringSidW(owner, text.put())) facts.ownerSid = text.get();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        problem = "it cannot be examined (" + SystemError(GetLastError()) + ")";
        return std::nullopt;
    }
    facts.links = info.nNumberOfLinks;
    facts.reparsePoint = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return facts;
}

// Whether nobody but the user (and SYSTEM and the administrators, who may read anything) is granted anything.
bool OwnerAlone(HANDLE file, const std::wstring& userSid) {
    // A missing access list (null DACL) counts as not owner-alone.
    PACL dacl = nullptr;
    qx::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        descriptor.put()) != ERROR_SUCCESS ||
        dacl == nullptr)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // Only allow entries that apply to this file itself are judged. Deny entries and entries
        // that are only inherited by children grant nothing here, so they are skipped.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        qx::UniqueLocal<LPWSTR> text;
        if (!ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, text.put())) return false;
        const std::wstring who = text.get();
        // Any other account given any access makes the answer false, even when the access is only
        // read.
        if (who != userSid && who != L"S-1-5-18" && who != L"S-1-5-32-544") return false;
    }
    return true;
}

// The same file: one volume, one file index.
bool SameFile(HANDLE a, HANDLE b) {
    // A name swapped to another file gives a different volume serial or file index, even when the
    // path is the same.
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

std::optional<std::wstring> CurrentUserSid() {
    qx::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::nullopt;
    // This is the usual two-call pattern: the first call only learns the buffer size, and it is
    // expected to fail with ERROR_INSUFFICIENT_BUFFER.
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    qx::UniqueLocal<LPWSTR> text;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, text.put()))
        return std::nullopt;
    return std::wstring(text.get());
}

std::wstring OwnerOnlySddl(std::wstring_view userSid) {
    const std::wstring sid(userSid);
    // The P flag protects the list, so nothing is inherited from the folder. For example, the SID
    // S-1-5-21-1 gives "O:S-1-5-21-1D:P(A;;FA;;;S-1-5-21-1)".
    return L"O:" + sid + L"D:P(A;;FA;;;" + sid + L")";
}

std::string ForeignFileProblem(const ExistingFile& file, std::wstring_view userSid) {
    // The checks run in this order, so a link is refused before its owner or names are looked at.
    if (file.reparsePoint) return "it is a link to another file";
    if (file.ownerSid.empty()) return "its owner cannot be told";
    if (file.ownerSid != userSid)
        return "another account (" + qx::Utf8FromWide(file.ownerSid) + ") owns it: someone may have put it there";
    if (file.links != 1)
        return "it has " + std::to_string(file.links) + " names (hard links): it may be another file under this name";
    return {};
}

OwnerOnlyOpen OpenOwnerOnly(const std::wstring& path, unsigned long access) {
    OwnerOnlyOpen out;
    const std::optional<std::wstring> sid = CurrentUserSid();
    if (!sid) {
        out.problem = "the user's identity cannot be read (" + SystemError(GetLastError()) + ")";
        return out;
    }
    qx::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(OwnerOnlySddl(*sid).c_str(), SDDL_REVISION_1,
                                                              descriptor.put(), nullptr)) {
        out.problem = "its access list cannot be built (" + SystemError(GetLastError()) + ")";
        return out;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // CREATE_NEW fails on any existing name, including a link, so a creation never writes through
    // something someone else placed there.
    out.file.reset(CreateFileW(path.c_str(), access, kShareAll, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
    if (out.file) {
        out.created = true;
        return out;
    }
    // Only "already exists" goes on to the reuse path; any other failure, such as access denied on
    // the folder, is reported.
    if (GetLastError() != ERROR_FILE_EXISTS) {
        out.problem = "it cannot be created (" + SystemError(GetLastError()) + ")";
        return out;
    }
    // Already there: the link itself, never what it points to, and only if it is this user's own.
    out.file.reset(CreateFileW(path.c_str(), access | READ_CONTROL | WRITE_DAC, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.file) {
        out.problem = "it exists and cannot be opened (" + SystemError(GetLastError()) + ")";
        return out;
    }
    std::string problem;
    const std::optional<ExistingFile> facts = Describe(out.file.get(), problem);
    // Describe's own problem stays when it fails; otherwise ForeignFileProblem decides, and it
    // returns empty for the user's own file.
    if (facts) problem = ForeignFileProblem(*facts, *sid);
    if (problem.empty() && !OwnerAlone(out.file.get(), *sid)) {
        // The user's own file that others may read (an older version or the folder left it so): owner-only
        // again, or not used.
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        // The DACL is taken from the descriptor built for creation, so the repaired file gets the
        // same single entry as a newly created one.
        if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) {
            problem = "its access list cannot be built (" + SystemError(GetLastError()) + ")";
        } else if (SetSecurityInfo(out.file.get(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   dacl, nullptr) != ERROR_SUCCESS ||
                   !OwnerAlone(out.file.get(), *sid)) {
            problem = "others may read it, and it cannot be made readable by its owner only";
        }
    }
    if (!problem.empty()) {
        // A refused file is closed, so `file` and `problem` are never both set.
        out.file.reset();
        out.problem = problem;
    }
    return out;
}

std::wstring RotatedPath(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::size_t dot = path.find_last_of(L'.');
    // A dot that lies before the last slash belongs to a folder name: "C:\logs.d\app" becomes
    // "C:\logs.d\app.1", while "a.log" becomes "a.1.log".
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return path + L".1";
    return path.substr(0, dot) + L".1" + path.substr(dot);
}

std::string AppendSharedLogLine(const std::wstring& path, std::string_view line, std::uint64_t cap,
                                unsigned long lockWaitMs) {
    // A single deadline covers every round, so rotations do not stretch the total wait for the
    // lock.
    const ULONGLONG deadline = GetTickCount64() + lockWaitMs;
    // A few rounds at most: each one that finds its file set aside by another process opens the new one.
    for (int round = 0; round < 8; ++round) {
        OwnerOnlyOpen opened = OpenOwnerOnly(path, GENERIC_WRITE);
        if (!opened.file) return Shown(path) + ": " + opened.problem;
        const HANDLE file = opened.file.get();
        qx::FileRangeLock lock;
        while (true) {
            OVERLAPPED start{};
            // The lock spans offset 0 for MAXDWORD:MAXDWORD bytes, which is the whole file however
            // large it grows. It fails at once when the range is held, so the wait is paced by the
            // 5 ms sleeps below.
            if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &start)) {
                lock.reset(file);
                break;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
                return "cannot lock " + Shown(path) + " (" + SystemError(error) + ")";
            if (GetTickCount64() >= deadline)
                return Shown(path) + " stayed locked by other processes for " + std::to_string(lockWaitMs) + " ms";
            Sleep(5);
        }
        // Under the lock: is this still the file of that name? Another writer may have set it aside meanwhile.
        qx::UniqueFile current(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        // Opening the name with no access rights is enough to compare identities; a handle to
        // another file means a rotation happened, so the round starts again on the new file.
        if (!current || !SameFile(file, current.get())) continue;  // the lock goes with the handle
        current.reset();
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file, &size)) return "cannot read the size of " + Shown(path) + " (" +
                                                SystemError(GetLastError()) + ")";
        // The size > 0 test lets a line longer than the cap still go into an empty file instead of
        // rotating forever. For example, with the 4 MiB cap, a file 10 bytes short of it and a
        // 20-byte line, the file is set aside first.
        if (static_cast<std::uint64_t>(size.QuadPart) + line.size() > cap && size.QuadPart > 0) {
            // Set aside under the lock: writers waiting for it find a file of another name and start again.
            if (!MoveFileExW(path.c_str(), RotatedPath(path).c_str(), MOVEFILE_REPLACE_EXISTING))
                return "cannot set " + Shown(path) + " aside (" + SystemError(GetLastError()) + ")";
            continue;
        }
        LARGE_INTEGER zero{};
        // Seeking to the end under the lock ensures that lines from several processes never
        // overwrite each other.
        if (!SetFilePointerEx(file, zero, nullptr, FILE_END))
            return "cannot seek to the end of " + Shown(path) + " (" + SystemError(GetLastError()) + ")";
        DWORD written = 0;
        if (!WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) || written != line.size())
            return "cannot write " + Shown(path) + " (" + SystemError(GetLastError()) + ")";
        // release() hands the handle back without unlocking, so a failed unlock can be reported
        // instead of being ignored by the guard.
        if (!qx::UnlockWholeFile(lock.release()))
            return "cannot unlock " + Shown(path) + " (" + SystemError(GetLastError()) + ")";
        return {};
    }
    // The loop stops after eight rounds that each found the file rotated or replaced, and the line
    // is dropped with this reason.
    return Shown(path) + " kept being set aside by other processes: the line is given up";
}

}  // namespace qxbridge
