// QXPilotSt.exe entry: single-instance guard, log, control window and message loop.
#include "common/UniqueResource.h"
#include "daemon/core/Application.h"
#include "daemon/core/ControlWindow.h"
#include "daemon/core/InstanceGuard.h"
#include "daemon/log/LogPath.h"
#include "daemon/log/Logger.h"
#include "daemon/proxy/ComError.h"
#include "daemon/proxy/ProxyData.h"
#include "daemon/proxy/ProxyThread.h"

#include <windows.h>

namespace {

// Created before WinMain runs; one daemon per desktop session.
class SingleInstanceMutex {
public:
    SingleInstanceMutex() noexcept {
        SetLastError(ERROR_SUCCESS);
        m_mutex.reset(CreateMutexA(nullptr, TRUE, kInstanceMutexName));
        m_state = InstanceStateAfterCreate(static_cast<bool>(m_mutex), GetLastError());
    }
    SingleInstanceMutex(const SingleInstanceMutex&) = delete;
    SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

    InstanceState state() const noexcept { return m_state; }

    // Another instance holds the mutex but has no control window any more: it is on its way out (a restart:
    // stop, then start at once). Waits, bounded, for its mutex to be released or abandoned by its exit.
    bool waitForExitingInstance(DWORD timeoutMs) {
        if (m_state != InstanceState::Exists || !m_mutex) return false;
        const DWORD waited = WaitForSingleObject(m_mutex.get(), timeoutMs);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
        m_state = InstanceState::First;
        return true;
    }

private:
    qx::UniqueHandle m_mutex;
    InstanceState m_state = InstanceState::First;
};

SingleInstanceMutex theInstanceMutex;

// How long a new daemon waits for an exiting one to let go of the session.
constexpr DWORD kExitingInstanceWaitMs = 10000;

constexpr int kExitStopped = 0;
constexpr int kExitAlreadyRunning = -1;
constexpr int kExitNoWindow = 1;

int RunMessageLoop() {
    MSG msg;
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return kExitStopped;
}

// From the window class to the end of the message loop, with the application object; the exit code.
int RunDaemon(HINSTANCE instance) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ControlWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kControlWindowClass;
    ATOM registered = RegisterClassExA(&windowClass);
    DWORD registerError = registered ? 0 : GetLastError();

    CApplication app;
    theLogger.message(LogInfo, "Starting QXPilot");

    if (theInstanceMutex.state() == InstanceState::Exists && FindWindowA(kControlWindowClass, nullptr) == nullptr) {
        theLogger.message(LogInfo, "Another QXPilot is still exiting in this session: waiting for it to end");
        theInstanceMutex.waitForExitingInstance(kExitingInstanceWaitMs);
    }
    if (theInstanceMutex.state() != InstanceState::First) {
        theLogger.message(LogWarning, "QXPilot already running, Existing.");
        return kExitAlreadyRunning;
    }
    if (!registered) {
        theLogger.message(LogError, "Cannot register the window class %s (error %lu)", kControlWindowClass,
                          registerError);
        return kExitNoWindow;
    }

    HWND window = CreateWindowExA(0, kControlWindowClass, "", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, instance, &app);
    if (window == nullptr) {
        theLogger.message(LogError, "Cannot create the control window (error %lu)", GetLastError());
        return kExitNoWindow;
    }

    theProxyData.setListener(window);
    int exitCode = RunMessageLoop();
    theProxyData.setListener(nullptr);

    // Unbind before the application object goes away, and free the class name for the next daemon.
    if (IsWindow(window)) {
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        LogIfFalse(DestroyWindow(window), "DestroyWindow");
    }
    return exitCode;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    theLogger.open(ParseLogPath(commandLine).c_str());
    int exitCode = RunDaemon(instance);
    if (ProxyThreadStillStuck()) {
        // A proxy thread is still inside a call to the terminal. Should that call return now, the thread would
        // go on with objects that the process's exit is tearing down: end the process here instead, with the
        // log closed as at any exit.
        theLogger.close();
        // The log is closed by now: a process that refuses to end here can only take the ordinary way out.
        if (!TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode))) return exitCode;
    }
    return exitCode;
}
