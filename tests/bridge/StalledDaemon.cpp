// A daemon that has stopped making progress, for the bridge's tests: a control window of the daemon's class
// whose requests are never answered until the test lets them go; or one that answers every request at once as a
// daemon older than the pilot for chosen windows does (0, whatever the request).
//   qx_stalled_daemon.exe            serves (stalls) until released; exits 0
//   qx_stalled_daemon.exe --old      answers every request with 0 until released; exits 0
//   qx_stalled_daemon.exe --release  lets the stalled one answer and end; exits 0, or 1 when none runs
// A stall is bounded (two minutes) so that a test that forgets to release it cannot hang the run.
#include "common/QXRequests.h"
#include "common/UniqueResource.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr wchar_t kReleaseEvent[] = L"Local\\QXStalledDaemon.Release";
constexpr DWORD kLongestStall = 120000;
HANDLE g_release = nullptr;
bool g_old = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA && g_old) {
        std::printf("request %lu answered 0\n", static_cast<unsigned long>(reinterpret_cast<COPYDATASTRUCT*>(lParam)->dwData));
        std::fflush(stdout);
        return 0;
    }
    if (message == WM_COPYDATA) {
        std::printf("request %lu stalled\n", static_cast<unsigned long>(reinterpret_cast<COPYDATASTRUCT*>(lParam)->dwData));
        std::fflush(stdout);
        if (WaitForSingleObject(g_release, kLongestStall) != WAIT_OBJECT_0) std::printf("stall ended by its bound\n");
        PostQuitMessage(0);
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--release") == 0) {
        qx::UniqueHandle release(OpenEventW(EVENT_MODIFY_STATE, FALSE, kReleaseEvent));
        if (!release || !SetEvent(release.get())) {
            std::printf("no stalled daemon runs\n");
            return 1;
        }
        return 0;
    }
    g_old = argc > 1 && std::strcmp(argv[1], "--old") == 0;
    qx::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, kReleaseEvent));
    if (!release) return 2;
    g_release = release.get();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kControlWindowClass;
    if (!RegisterClassA(&windowClass)) return 2;
    // A hidden top-level window: the client library finds the daemon with FindWindow, which skips message-only ones.
    HWND window = CreateWindowExA(0, kControlWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    if (!window) return 2;
    std::printf("stalled daemon ready\n");
    std::fflush(stdout);
    MSG msg;
    if (g_old) {
        // Serves until released (or its bound), answering as it goes.
        while (MsgWaitForMultipleObjects(1, &g_release, FALSE, kLongestStall, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        }
    } else {
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    }
    if (!DestroyWindow(window)) return 2;
    return 0;
}
