// Starting the bridge at logon, for the current user only: a value of HKCU\...\CurrentVersion\Run, which
// Windows runs in every new session of the user (each session's bridge then takes its own port).
#pragma once

#include <string>

namespace qxbridge {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"QXPilot Bridge";

// "<program>" --config "<config>": both full paths, quoted (a path may hold blanks; a quote cannot be in one).
std::wstring LogonCommand(const std::wstring& program, const std::wstring& config);

// Writes the Run value; empty on success, else the reason.
std::string SetStartAtLogon(const std::wstring& command);
// Removes it; empty on success (also when it was not there), else the reason. `removed` says whether it was.
std::string RemoveStartAtLogon(bool& removed);

}  // namespace qxbridge
