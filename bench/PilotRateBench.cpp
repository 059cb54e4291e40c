// The rate of back-to-back PilotQuodrix calls through IQXPilotSt.dll, the baseline of the bridge's benchmark
// (bench/bridge-bench.py): a daemon must already serve the session.
//   qxbench_pilot_rate.exe N    N calls, each to another Paris ISIN; prints "RATE calls/s codes-not-0"
#include "client/IQXPilotSt.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (calls <= 0) return 2;
    LARGE_INTEGER frequency{}, start{}, end{};
    if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&start)) return 2;
    int failed = 0;
    for (int i = 0; i < calls; ++i) {
        // Another value each call, as the bridge's benchmark sends (the daemon does not check ISIN digits).
        char isin[16];
        std::snprintf(isin, sizeof isin, "FR6%08d0", i % 100000000);
        if (PilotQuodrix(25, 0, 1, 0, "", "", "", isin, "EUR", "", "") != IQXP_OK) ++failed;
    }
    if (!QueryPerformanceCounter(&end)) return 2;
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("RATE %.1f %d\n", calls / seconds, failed);
    return failed == 0 ? 0 : 1;
}
