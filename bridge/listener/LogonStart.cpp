/*
 * Registers and unregisters the bridge's per-user logon command as a value under the HKCU Run key,
 * turning each registry failure into a readable reason instead of a status code.
 */
#include "bridge/listener/LogonStart.h"

#include "common/UniqueResource.h"

namespace qxbridge {

namespace {

// Names the failed step with its LSTATUS, e.g. "writing the Run value failed (system error 5)".
std::string Failed(const char* what, LSTATUS status) {
    return std::string(what) + " failed (system error " + std::to_string(status) + ")";
}

}  // namespace

std::wstring LogonCommand(const std::wstring& program, const std::wstring& config) {
    return L"\"" + program + L"\" --config \"" + config + L"\"";
}

std::string SetStartAtLogon(const std::wstring& command) {
    qx::UniqueRegistryKey key;
    // Creates the Run key when it is absent and asks only for set-value access.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                                     nullptr);
    if (status != ERROR_SUCCESS) return Failed("opening HKCU\\...\\Run", status);
    // REG_SZ size counts the terminating null, so a 10-character command is stored as 22 bytes.
    const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key.get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    if (status != ERROR_SUCCESS) return Failed("writing the Run value", status);
    return {};
}

std::string RemoveStartAtLogon(bool& removed) {
    removed = false;
    qx::UniqueRegistryKey key;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, key.put());
    // A missing key or value means there is nothing to remove: success, with removed left false.
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) return Failed("opening HKCU\\...\\Run", status);
    status = RegDeleteValueW(key.get(), kRunValue);
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) return Failed("removing the Run value", status);
    removed = true;
    return {};
}

}  // namespace qxbridge
