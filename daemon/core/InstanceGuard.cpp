#include "daemon/core/InstanceGuard.h"

InstanceState InstanceStateAfterCreate(bool created, DWORD lastError) noexcept {
    if (created) return lastError == ERROR_ALREADY_EXISTS ? InstanceState::Exists : InstanceState::First;
    // A mutex that exists with a security descriptor this process does not pass belongs to another instance.
    return lastError == ERROR_ACCESS_DENIED ? InstanceState::Denied : InstanceState::First;
}
