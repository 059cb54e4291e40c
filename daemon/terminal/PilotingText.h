// Pure parts of a piloting pass: the text conversions it makes and which windows a module's kinds select.
#pragma once

#include "daemon/proxy/PendingPilot.h"
#include "daemon/proxy/ProxyData.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The value as the terminal's Pilot calls take it: each byte becomes the UTF-16 code unit of the same number.
// The whole value is converted, whatever its length; it ends at its first NUL.
std::wstring PilotingWideText(const std::string& value);

// Longest group name compared with module names; longer names are cut.
constexpr std::size_t kGroupNameMaxChars = 259;

// Text in the system's ANSI code page as UTF-16, the way a module name is given to the terminal when its group
// is created; the empty text for text that does not convert.
std::wstring AnsiToWide(const std::string& text);

// The part of a group name that is compared: up to the first NUL and at most kGroupNameMaxChars characters.
std::wstring GroupNameKey(const std::wstring& name);

// Whether a group of the terminal's list is the module's group. The module name goes through the same
// conversion as when the group is created, so that a name outside Latin-1 (the euro sign in cp1252, Cyrillic
// in cp1251) finds the group it created instead of creating another one on every pass.
bool IsModuleGroup(const std::wstring& groupName, const std::string& moduleName);

// A module whose smallest kind is All pilots every window of its group and creates none.
bool IsAllWindowsModule(const WindowKindSet& kinds);

// For a module with specific kinds: whether a window of `kind` receives the value.
bool SelectsWindowKind(const WindowKindSet& kinds, long kind);

// The kinds of a module with specific kinds that its group lacks, ascending, one each; none for an
// all-windows module.
std::vector<std::int32_t> MissingWindowKinds(const WindowKindSet& kinds, const std::set<long>& present);

// ---- What one pass with values per window kind does in a module's group.

// Whether the pass has anything for the module: a value for one of its kinds (any kind for an all-windows
// module). A module it has nothing for is left alone: its group is neither looked up, nor created, nor activated.
bool PassReachesModule(const WindowKindSet& kinds, const PassValues& values);

// The module's kinds that the pass carries a value for: the windows it may create. An all-windows module's
// kinds as they are (it creates none).
WindowKindSet KindsToCreate(const WindowKindSet& kinds, const PassValues& values);

// The value a window of `kind` in the module's group receives: its kind's, when the module selects the kind (an
// all-windows module selects every kind, nameless ones too) and the pass carries a value for it; null otherwise.
const CarriedValue* ValueForModuleWindow(const WindowKindSet& kinds, const PassValues& values, long kind);
