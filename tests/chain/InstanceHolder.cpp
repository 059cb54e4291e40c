// Stands in for a daemon on its way out: holds the single-instance mutex, with no control window, for the
// milliseconds given, then exits without releasing it (the mutex is abandoned, as at a daemon's exit).
//   qx_instance_holder MS
#include "daemon/core/InstanceGuard.h"

#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const DWORD ms = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kInstanceMutexName);
    if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
    Sleep(ms);
    return 0;
}
