// The exported entry points of IQXPilotSt.dll: undecorated C names (see IQXPilotSt.def), thin over the logic.
#define IQXPILOTST_BUILDING
#include "client/IQXPilotSt.h"

#include "client/ClientCore.h"

extern "C" {

// Any non-zero byte asks for a labelled launch. LaunchDaemon clears the last system error before
// anything else, so a null path (101) leaves GetSystemLastError at 0.
int32_t IQXPILOTST_CALL StartDaemon(const char* exePath, uint8_t integrityLaunch, const char* logDir) {
    return LaunchDaemon(exePath, integrityLaunch != 0, logDir);
}

// The converter and LaunchDaemon go in as function pointers, so the UTF-8 handling can run with
// either one replaced. Converted texts then follow the same launch path as StartDaemon.
int32_t IQXPILOTST_CALL StartDaemon_Utf8(const char* exePath, uint8_t integrityLaunch, const char* logDir) {
    return StartDaemonUtf8Flow(exePath, integrityLaunch != 0, logDir, Utf8ToAnsi, LaunchDaemon);
}

int32_t IQXPILOTST_CALL StopDaemon(void) { return ClientStopDaemon(); }

int32_t IQXPILOTST_CALL StartQuodrix(const char* address, int32_t port, const char* configFile) {
    return ClientStartQuodrix(address, port, configFile);
}

// Passing ClientStartQuodrix as the starter means that, once configFile is converted, the request
// is sent exactly as StartQuodrix sends it.
int32_t IQXPILOTST_CALL StartQuodrix_Utf8(const char* address, int32_t port, const char* configFile) {
    return StartQuodrixUtf8Flow(address, port, configFile, Utf8ToAnsi, ClientStartQuodrix);
}

int32_t IQXPILOTST_CALL AddPilotingModule(const char* moduleName, const char* windowKind) {
    return ClientAddPilotingModule(moduleName, windowKind);
}

int32_t IQXPILOTST_CALL PilotQuodrix(int32_t place, int32_t codeMiddle, int32_t market, int32_t extraNumber,
                                     const char* symbol, const char* extraCode, const char* group, const char* isin,
                                     const char* currency, const char* creditClass, const char* underlying) {
    // Aggregate initialisation fills PilotArguments in its member order. Seven members share the
    // type const char*, so reordering the struct or this list swaps texts without any compile
    // error.
    return ClientPilotQuodrix(PilotArguments{place, codeMiddle, market, extraNumber, symbol, extraCode, group, isin,
                                             currency, creditClass, underlying});
}

int32_t IQXPILOTST_CALL PilotQuodrixWindows(const char* windowKinds, int32_t place, int32_t codeMiddle, int32_t market,
                                            int32_t extraNumber, const char* symbol, const char* extraCode,
                                            const char* group, const char* isin, const char* currency,
                                            const char* creditClass, const char* underlying) {
    // Uses the same member-order initialisation as PilotQuodrix. The kind list is passed
    // separately, so the pilot fields stay identical between both exports.
    return ClientPilotQuodrixWindows(windowKinds, PilotArguments{place, codeMiddle, market, extraNumber, symbol,
                                                                 extraCode, group, isin, currency, creditClass,
                                                                 underlying});
}

// The error is stored unsigned, so a value of 0x80000000 or more comes back negative.
int32_t IQXPILOTST_CALL GetSystemLastError(void) { return static_cast<int32_t>(LastSystemError()); }

// Loading and unloading have nothing to set up or tear down.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
