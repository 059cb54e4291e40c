// One daemon per desktop session: what the single-instance mutex's creation tells.
#pragma once

#include <windows.h>

inline constexpr char kInstanceMutexName[] = "AE98B5E5-94ED-40be-9F07-41E6F2189B21";

enum class InstanceState {
    First,   // this process created the mutex, or could not create it for a reason that says nothing of others
    Exists,  // the mutex exists and this process holds a handle to it
    Denied,  // the mutex exists but this process may not open it (an elevated daemon's): another instance
};

// From CreateMutexA's result (a handle or not) and the thread's last error right after it.
InstanceState InstanceStateAfterCreate(bool created, DWORD lastError) noexcept;
