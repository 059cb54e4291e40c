/*
 * Works out which accounts other than the trusted ones could change a file or folder in a way that
 * matters for its role, and runs that check over a list of paths and every folder above them.
 * NonAdminWrites reads a descriptor's owner and access list, keeps per-account grants minus
 * earlier denies, and turns the bits that matter for the role into words through RightsThatMatter
 * and Words. CheckAdminOnly reads each descriptor through CheckOne and walks FoldersAbove nearest
 * first. The nearest existing folder takes the ProgramFolder or DataFolder role, and every folder
 * above it is an Ancestor. DescribeFindings joins the resulting strings into one line.
 */
#include "bridge/WriteAccess.h"

#include "bridge/OwnerOnlyFile.h"
#include "common/UniqueResource.h"
#include "common/WideText.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace qxbridge {

namespace {

// Well-known SIDs compared as text: Everyone, CREATOR OWNER and OWNER RIGHTS.
constexpr char kEveryone[] = "S-1-1-0";
constexpr char kCreatorOwner[] = "S-1-3-0";
constexpr char kOwnerRights[] = "S-1-3-4";

// The specific rights a mask grants on a file or folder, generic rights mapped as the file system maps them.
ACCESS_MASK FileRights(ACCESS_MASK mask) {
    // Generic bits are expanded so they compare with the specific bits in RightsThatMatter, e.g.
    // an entry with only GENERIC_WRITE becomes FILE_GENERIC_WRITE, which holds FILE_WRITE_DATA and
    // FILE_APPEND_DATA and so reads as "write".
    if (mask & GENERIC_ALL) mask |= FILE_ALL_ACCESS;
    if (mask & GENERIC_WRITE) mask |= FILE_GENERIC_WRITE;
    if (mask & GENERIC_READ) mask |= FILE_GENERIC_READ;
    if (mask & GENERIC_EXECUTE) mask |= FILE_GENERIC_EXECUTE;
    // The generic bits and MAXIMUM_ALLOWED are dropped after expansion, leaving specific rights
    // only.
    return mask & ~(GENERIC_ALL | GENERIC_WRITE | GENERIC_READ | GENERIC_EXECUTE | MAXIMUM_ALLOWED);
}

// The rights that matter for a role, in words.
struct Right {
    ACCESS_MASK mask;
    const char* words;
};

// A row matches when any one of its bits is granted. On folders FILE_ADD_FILE and
// FILE_ADD_SUBDIRECTORY share their values with FILE_WRITE_DATA and FILE_APPEND_DATA.
std::vector<Right> RightsThatMatter(PathRole role) {
    switch (role) {
    case PathRole::File:
        return {{FILE_WRITE_DATA | FILE_APPEND_DATA, "write"}, {DELETE, "delete"},
                {WRITE_DAC, "change its permissions"}, {WRITE_OWNER, "take ownership"}};
    case PathRole::ProgramFolder:
        return {{FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, "add files beside the program"},
                {FILE_DELETE_CHILD, "delete what it holds"}, {DELETE, "delete or rename it"},
                {WRITE_DAC, "change its permissions"}, {WRITE_OWNER, "take ownership"}};
    case PathRole::DataFolder:
    case PathRole::Ancestor:
        return {{FILE_DELETE_CHILD, "delete or rename what it holds"}, {DELETE, "delete or rename it"},
                {WRITE_DAC, "change its permissions"}, {WRITE_OWNER, "take ownership"}};
    }
    // Reached only for a value outside the enum: no rights matter, so nothing is reported.
    return {};
}

std::string SidText(PSID sid) {
    qx::UniqueLocal<LPWSTR> text;
    // Empty for a null SID or a failed conversion; NonAdminWrites treats an empty owner as
    // unnamed.
    if (!sid || !ConvertSidToStringSidW(sid, text.put())) return {};
    return qx::Utf8FromWide(text.get());
}

// Words come in row order, e.g. FILE_WRITE_DATA|DELETE for File gives "may write, delete". Empty
// when no row matches, which drops the account from the result.
std::string Words(ACCESS_MASK rights, PathRole role) {
    std::string words;
    for (const Right& right : RightsThatMatter(role)) {
        if (rights & right.mask) words += (words.empty() ? "may " : ", ") + std::string(right.words);
    }
    return words;
}

}  // namespace

std::vector<std::string> AdminSids() {
    return {"S-1-5-32-544",  // BUILTIN\Administrators
            "S-1-5-18",      // NT AUTHORITY\SYSTEM
            "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};  // NT SERVICE\TrustedInstaller
}

std::vector<WriteGrant> NonAdminWrites(PSECURITY_DESCRIPTOR descriptor, PathRole role,
                                       const std::vector<std::string>& alsoTrusted) {
    // Trust is an exact match on the SID text.
    std::set<std::string> trusted;
    for (const std::string& sid : AdminSids()) trusted.insert(sid);
    for (const std::string& sid : alsoTrusted) trusted.insert(sid);
    std::vector<WriteGrant> grants;
    // A bad descriptor yields a single grant with an empty trustee, which CheckOne prints without
    // an account name.
    if (!descriptor || !IsValidSecurityDescriptor(descriptor)) return {{"", "no valid security descriptor"}};

    PSID ownerSid = nullptr;
    BOOL defaulted = FALSE;
    std::string owner;
    if (GetSecurityDescriptorOwner(descriptor, &ownerSid, &defaulted) && ownerSid) owner = SidText(ownerSid);
    // An owner outside the trusted set is reported whatever the access list says.
    const bool ownerTrusted = !owner.empty() && trusted.count(owner) > 0;
    if (owner.empty()) {
        grants.push_back({"", "no owner is named: whoever owns it may change its permissions"});
    } else if (!ownerTrusted) {
        grants.push_back({owner, "owns it, so may change its permissions"});
    }

    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return {{"", "no readable access list"}};
    // A present but null access list grants everyone full access.
    if (!present || dacl == nullptr) {
        grants.push_back({kEveryone, "no access list: everyone may do everything"});
        return grants;
    }
    // Per account, in the order first seen: what it is granted, and what was denied to it (or to everyone)
    // before the grant.
    std::vector<std::string> order;
    std::map<std::string, ACCESS_MASK> granted;
    std::map<std::string, ACCESS_MASK> denied;
    ACCESS_MASK deniedToEveryone = 0;
    // Entries are taken in list order, so a deny only removes rights from grants that come after
    // it. Deny Everyone write then allow Users write reports nothing for Users; the reverse order
    // reports "may write".
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return {{"", "an unreadable access list"}};
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is created inside, not for this object
        PSID sid = nullptr;
        ACCESS_MASK mask = 0;
        bool allow = false;
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            // A conditional grant counts as a grant: the condition may hold.
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            sid = &allowed->SidStart;
            mask = allowed->Mask;
            allow = true;
            break;
        }
        case ACCESS_DENIED_ACE_TYPE: {
            auto* deniedAce = static_cast<ACCESS_DENIED_ACE*>(ace);
            sid = &deniedAce->SidStart;
            mask = deniedAce->Mask;
            break;
        }
        default: continue;  // object and audit entries do not grant file rights
        }
        std::string who = SidText(sid);
        if (who == kCreatorOwner) continue;  // a template for children only
        // OWNER RIGHTS is charged to the actual owner, so a trusted owner is filtered out below;
        // with no owner known it stays under its own SID.
        if (who == kOwnerRights) who = owner.empty() ? kOwnerRights : owner;
        const ACCESS_MASK rights = FileRights(mask);
        if (!allow) {
            if (who == kEveryone) {
                deniedToEveryone |= rights;
            } else {
                denied[who] |= rights;
            }
            continue;
        }
        // Trusted accounts are skipped before they enter order, so they never appear in the
        // result.
        if (trusted.count(who) > 0) continue;
        const ACCESS_MASK effective = rights & ~deniedToEveryone & ~denied[who];
        // Order of first grant is kept so the output is stable; several grants to one account are
        // ORed together.
        if (std::find(order.begin(), order.end(), who) == order.end()) order.push_back(who);
        granted[who] |= effective;
    }
    // The owner entry comes first, then accounts in first-seen order. An account whose effective
    // rights match no row for the role is left out.
    for (const std::string& who : order) {
        const std::string words = Words(granted[who], role);
        if (!words.empty()) grants.push_back({who, words});
    }
    return grants;
}

std::vector<WriteGrant> NonAdminWritesOfSddl(std::wstring_view sddl, PathRole role,
                                             const std::vector<std::string>& alsoTrusted) {
    qx::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    const std::wstring text(sddl);
    // Text that is not a descriptor gives the single grant "invalid" with an empty trustee.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, descriptor.put(), nullptr))
        return {{"", "invalid"}};
    return NonAdminWrites(descriptor.get(), role, alsoTrusted);
}

std::string NameOfSid(const std::string& sid) {
    qx::UniqueLocal<PSID> binary;
    // An empty, unparsable or unknown SID, or a name too long for 256 characters, is returned as
    // the SID text alone.
    if (sid.empty() || !ConvertStringSidToSidW(qx::WideFromUtf8(sid).c_str(), binary.put())) return sid;
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use{};
    if (!LookupAccountSidW(nullptr, binary.get(), name, &nameSize, domain, &domainSize, &use)) return sid;
    // The domain prefix is left out when the lookup returns none.
    const std::string account = (domain[0] ? qx::Utf8FromWide(domain) + "\\" : std::string()) + qx::Utf8FromWide(name);
    return account + " (" + sid + ")";
}

std::vector<std::string> TrustedRunner() {
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    BOOL member = FALSE;
    // A null token checks the effective token, so an administrator whose Administrators group is
    // deny-only gets no extra trust.
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) ||
        !CheckTokenMembership(nullptr, admins, &member) || !member)
        return {};
    qx::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    DWORD needed = 0;
    // The sizing call is expected to fail with ERROR_INSUFFICIENT_BUFFER while filling in needed;
    // any other failure gives up.
    if (!GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::vector<unsigned char> buffer(needed);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) return {};
    const std::string sid = SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    if (sid.empty()) return {};
    return {sid};
}

namespace {

// False when the object does not exist (nothing to find there; what matters is who may create it).
bool CheckOne(const std::wstring& path, PathRole role, const std::vector<std::string>& alsoTrusted,
              std::vector<WriteFinding>& findings) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    qx::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    const DWORD read = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                             &dacl, nullptr, descriptor.put());
    // A missing object adds no finding and returns false, so the caller passes the nearest-folder
    // role to the next folder up.
    if (read == ERROR_FILE_NOT_FOUND || read == ERROR_PATH_NOT_FOUND) return false;
    const std::string shown = qx::Utf8FromWide(path);
    // Any other read failure is a finding and returns true, so the object counts as existing.
    if (read != ERROR_SUCCESS) {
        findings.push_back({shown, "its permissions cannot be read (system error " + std::to_string(read) + ")"});
        return true;
    }
    for (const WriteGrant& grant : NonAdminWrites(descriptor.get(), role, alsoTrusted))
        findings.push_back({shown, (grant.trustee.empty() ? std::string() : NameOfSid(grant.trustee) + " ") + grant.rights});
    return true;
}

}  // namespace

std::vector<std::wstring> FoldersAbove(const std::wstring& path) {
    std::wstring full = path;
    // Forward slashes are accepted by converting them before the root is found.
    std::replace(full.begin(), full.end(), L'/', L'\\');
    std::size_t rootLength = 0;
    if (full.rfind(L"\\\\", 0) == 0) {
        // \\server\share\: the share is the top.
        const std::size_t server = full.find(L'\\', 2);
        const std::size_t share = server == std::wstring::npos ? server : full.find(L'\\', server + 1);
        // "\\server" or "\\server\share" with no backslash after the share has no root here, so it
        // yields no folders.
        if (share == std::wstring::npos) return {};
        // The root keeps its trailing backslash: "\\server\share\".
        rootLength = share + 1;
    } else if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
        // Only "X:\" counts as a drive root; "C:" or "C:foo" yields no folders.
        rootLength = 3;
    } else {
        return {};
    }
    std::vector<std::wstring> folders;
    std::wstring folder = full;
    while (folder.size() > rootLength) {
        const std::size_t slash = folder.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash + 1 < rootLength) break;
        // Cutting at the root's own backslash would give "C:" rather than "C:\", so the root text
        // is used instead; the loop then stops because the size equals rootLength.
        folder = slash + 1 <= rootLength ? full.substr(0, rootLength) : folder.substr(0, slash);
        folders.push_back(folder);
    }
    return folders;
}

std::vector<WriteFinding> CheckAdminOnly(const std::vector<CheckedPath>& paths,
                                         const std::vector<std::string>& alsoTrusted) {
    std::vector<WriteFinding> findings;
    std::set<std::wstring> seen;
    for (const CheckedPath& checked : paths) {
        // When the path cannot be made full it is checked as given; FoldersAbove then finds no
        // folders if it is relative.
        const std::wstring full = qx::FullPath(checked.path).value_or(checked.path);
        // What does not exist yet can be made by whoever may add to the nearest folder that does.
        bool missing = !CheckOne(full, PathRole::File, alsoTrusted, findings);
        bool nearest = true;
        for (const std::wstring& folder : FoldersAbove(full)) {
            PathRole role = PathRole::Ancestor;
            // A missing file makes the nearest folder a ProgramFolder, because whoever may add a
            // file there may create it.
            if (nearest) role = missing || checked.program ? PathRole::ProgramFolder : PathRole::DataFolder;
            // Each folder once per role (two programs side by side share their folder).
            if (!seen.insert(folder + L"|" + std::to_wstring(static_cast<int>(role))).second) {
                nearest = false;
                missing = false;
                continue;
            }
            if (!CheckOne(folder, role, alsoTrusted, findings)) continue;  // missing too: the next one up decides
            nearest = false;
            missing = false;
        }
    }
    return findings;
}

std::vector<WriteFinding> CheckOwnSession(const std::vector<CheckedPath>& paths) {
    std::vector<std::string> you;
    // With no SID for the current user, only the administrators are trusted.
    if (const std::optional<std::wstring> sid = CurrentUserSid()) you.push_back(qx::Utf8FromWide(*sid));
    return CheckAdminOnly(paths, you);
}

std::string DescribeFindings(const std::vector<WriteFinding>& findings, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < findings.size() && i < shown; ++i)
        out += (out.empty() ? "" : "; ") + findings[i].path + ": " + findings[i].problem;
    // With shown at or above the count, every finding is printed and no tail is added.
    if (findings.size() > shown) out += "; and " + std::to_string(findings.size() - shown) + " more";
    return out;
}

}  // namespace qxbridge
