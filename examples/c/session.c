/* One whole session through IQXPilotSt.dll, built against the SDK's include/ and lib/<arch>/ only:
 *   x86_64-w64-mingw32-gcc -I include session.c -L lib/x64 -lIQXPilotSt -o session.exe     (MinGW, x64)
 *   i686-w64-mingw32-gcc   -I include session.c -L lib/x86 -lIQXPilotSt -o session.exe     (MinGW, x86)
 *   cl /I include session.c lib\x64\IQXPilotSt.lib                                          (MSVC)
 * Put IQXPilotSt.dll of the same architecture beside session.exe.
 * usage: session SDK_FOLDER LOG_DIR      (SDK_FOLDER: the unzipped kit, for its daemon and examples\desk.dat)
 * Without a terminal, register the simulator first: SDK_FOLDER\tools\Velo.exe /RegServer --journal FILE */
#include <stdio.h>
#include <windows.h>

#include "IQXPilotSt.h"

static int check(const char* call, int32_t rc) {
    if (rc != IQXP_OK) fprintf(stderr, "%s failed: %d (system error %d)\n", call, (int)rc, (int)GetSystemLastError());
    return rc == IQXP_OK;
}

/* The daemon's bitness is Windows' own, not this program's: on 64-bit Windows the x64 daemon, which reaches a
 * terminal registered for 64-bit processes only (an x86 daemon would fail there with E_NOINTERFACE). Either
 * daemon serves clients of both bitnesses. */
static const char* windows_arch(void) {
    BOOL wow64 = FALSE;
    if (sizeof(void*) == 8) return "x64";
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? "x64" : "x86";
}

int main(int argc, char** argv) {
    char daemon[MAX_PATH], config[MAX_PATH], log_option[MAX_PATH + 2];
    SYSTEMTIME now;
    if (argc != 3) {
        fprintf(stderr, "usage: session SDK_FOLDER LOG_DIR\n");
        return 2;
    }
    /* Full paths: a bare configuration name is looked for in the Windows folder. The daemon reads its log
     * folder up to the first blank: quote it. */
    if (snprintf(daemon, sizeof daemon, "%s\\bin\\%s\\QXPilotSt.exe", argv[1], windows_arch()) >= (int)sizeof daemon ||
        snprintf(config, sizeof config, "%s\\examples\\desk.dat", argv[1]) >= (int)sizeof config ||
        snprintf(log_option, sizeof log_option, "\"%s\"", argv[2]) >= (int)sizeof log_option) {
        fprintf(stderr, "paths too long\n");
        return 2;
    }
    /* The daemon first (0 also when one already serves the session), then the terminal connection, then the
     * windows this application pilots: the start request empties the module registry. The module names the
     * terminal's window group; the daemon creates it, and its Vista and Chart windows, if missing. */
    if (!check("StartDaemon", StartDaemon(daemon, 0, log_option))) return 1;
    int ok = check("StartQuodrix", StartQuodrix("127.0.0.1", 7001, config)) &&
             check("AddPilotingModule", AddPilotingModule("CDesk", "Vista")) &&
             check("AddPilotingModule", AddPilotingModule("CDesk", "Chart")) &&
             /* Place 25, market 1: desk.dat's [Extension_Paris] rule, by ISIN; to every window of the kinds the
              * module registered. */
             check("PilotQuodrix", PilotQuodrix(25, 7, 1, 0, "ABC", NULL, "G1", "XS0000000017", "EUR", NULL, NULL)) &&
             /* Another share, to the group's Chart windows only: the Vista window keeps the first one. */
             check("PilotQuodrixWindows", PilotQuodrixWindows("Chart", 25, 7, 1, 0, "TTE", NULL, "G1", "FR0000120271",
                                                              "EUR", NULL, NULL));
    ok = check("StopDaemon", StopDaemon()) && ok;
    printf("%d-bit session %s\n", (int)(sizeof(void*) * 8), ok ? "done" : "FAILED");
    if (ok) {
        /* 0 means the daemon had each request; whether the value reached a window is in its log. */
        GetLocalTime(&now);
        printf("Sent ISIN=XS0000000017.PA to the windows of group CDesk, then ISIN=FR0000120271.PA to its Chart "
               "window.\n"
               "Daemon log: %s\\qxpilotst_%04u%02u%02u.log: one line \"Value sent to quodrix : "
               "[ISIN=XS0000000017.PA]\" per window reached.\n"
               "With the simulator, its journal shows IVistaWindow.Pilot ... value=ISIN=XS0000000017.PA and "
               "IChartWindow.Pilot ... value=ISIN=FR0000120271.PA.\n",
               argv[2], now.wYear, now.wMonth, now.wDay);
    }
    return ok ? 0 : 1;
}
