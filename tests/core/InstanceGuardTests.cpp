// What the single-instance mutex's creation says about other daemons in the session.
#include "daemon/core/InstanceGuard.h"

#include <gtest/gtest.h>

namespace {

struct CreateCase {
    bool created;
    DWORD lastError;
    InstanceState expected;
};

TEST(InstanceGuard, CreationResultTellsFirstExistingOrDenied) {
    const CreateCase cases[] = {
        {true, ERROR_SUCCESS, InstanceState::First},
        {true, ERROR_ALREADY_EXISTS, InstanceState::Exists},
        // An elevated daemon's mutex, met by a process that may not open it: another instance, not the first.
        {false, ERROR_ACCESS_DENIED, InstanceState::Denied},
        // Any other failure says nothing of other instances: this one serves.
        {false, ERROR_INVALID_HANDLE, InstanceState::First},
        {false, ERROR_NOT_ENOUGH_MEMORY, InstanceState::First},
    };
    for (const CreateCase& c : cases)
        EXPECT_EQ(InstanceStateAfterCreate(c.created, c.lastError), c.expected) << c.created << " " << c.lastError;
}

}  // namespace
