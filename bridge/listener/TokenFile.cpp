#include "bridge/listener/TokenFile.h"

#include "bridge/OwnerOnlyFile.h"
#include "common/UniqueResource.h"

#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

namespace qxbridge {

namespace {

std::string SystemError(const char* what, DWORD error) { return std::string(what) + " failed (system error " +
                                                                std::to_string(error) + ")"; }

void MakeFolders(const std::wstring& path) {
    for (std::size_t at = path.find_first_of(L"\\/", 3); at != std::wstring::npos;
         at = path.find_first_of(L"\\/", at + 1)) {
        // An existing folder is fine; any other failure shows when the file is created.
        if (!CreateDirectoryW(path.substr(0, at).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
}

}  // namespace

std::optional<std::string> NewToken() {
    unsigned char bytes[32];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

std::string WriteTokenFile(const std::wstring& path, const std::string& token) {
    const std::optional<std::wstring> sid = CurrentUserSid();
    if (!sid) return SystemError("reading the user's SID", GetLastError());
    // Protected (P): no inherited entry lets anyone else in; the user has full control, nobody else anything.
    const std::wstring sddl = OwnerOnlySddl(*sid);
    qx::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor.put(),
                                                              nullptr))
        return SystemError("building the token file's access list", GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};

    MakeFolders(path);
    // A file that exists keeps its own access list when it is overwritten: remove it, then create it anew.
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return SystemError("removing the previous token file", GetLastError());
    qx::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return SystemError("creating the token file", GetLastError());
    const std::string text = token + "\r\n";
    DWORD written = 0;
    if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size())
        return SystemError("writing the token file", GetLastError());
    return {};
}

}  // namespace qxbridge
