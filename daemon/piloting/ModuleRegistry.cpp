/*
 * Records which window kinds belong to each piloting module, keyed by module name, and empties
 * that record, under theProxyData's lock.
 */
#include "daemon/piloting/ModuleRegistry.h"

#include "daemon/piloting/WindowKind.h"

bool RegisterKind(ModuleRegistry& registry, const char* moduleName, const char* windowKind) {
    WindowKind kind = WindowKindFromName(windowKind);
    if (kind == WindowKind::None) return false;
    // A null module name is filed under the empty name; the set keeps each kind once, so
    // registering twice changes nothing.
    registry[moduleName ? moduleName : ""].insert(static_cast<std::int32_t>(kind));
    return true;
}

bool RegisterPilotingModule(const char* moduleName, const char* windowKind) {
    auto guard = EnterSection(theProxyData.m_lock);
    return RegisterKind(theProxyData.m_modules, moduleName, windowKind);
}

void ClearPilotingModules() {
    auto guard = EnterSection(theProxyData.m_lock);
    theProxyData.m_modules.clear();
}
