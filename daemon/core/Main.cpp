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

// The slices in which a new daemon looks for the other instance's window or its end.
constexpr DWORD kInstanceSliceMs = 50;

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

    // Another instance holds the mutex. Its control window means it serves; no window means it is starting (its
    // window comes within moments) or on its way out (a stop destroys the window first; the mutex comes free once
    // the process has ended). Waits in short slices, at most `timeoutMs`, for either.
    enum class Other { Serving, Gone, Stays };
    Other waitForOtherInstance(DWORD timeoutMs) {
        if (m_state != InstanceState::Exists || !m_mutex) return Other::Stays;
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            const DWORD waited = WaitForSingleObject(m_mutex.get(), kInstanceSliceMs);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
                m_state = InstanceState::First;
                return Other::Gone;
            }
            if (waited != WAIT_TIMEOUT) return Other::Stays;
            if (FindWindowA(kControlWindowClass, nullptr) != nullptr) return Other::Serving;
            if (GetTickCount64() >= deadline) return Other::Stays;
        }
    }

private:
    qx::UniqueHandle m_mutex;
    InstanceState m_state = InstanceState::First;
};

SingleInstanceMutex theInstanceMutex;

// How long a new daemon waits for another one that holds the session without a window: one starting, or one
// exiting. A window ends the wait at once.
constexpr DWORD kExitingInstanceWaitMs = 10000;

// How long the emergency exit tries to get hold of the logger to write its closing line.
constexpr DWORD kEmergencyCloseMs = 500;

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
        switch (theInstanceMutex.waitForOtherInstance(kExitingInstanceWaitMs)) {
        case SingleInstanceMutex::Other::Serving:
            theLogger.message(LogInfo, "Another QXPilot serves this session now");
            break;
        case SingleInstanceMutex::Other::Stays:
            theLogger.message(LogWarning, "Another QXPilot holds this session without serving it after %lu s",
                              static_cast<unsigned long>(kExitingInstanceWaitMs / 1000));
            break;
        case SingleInstanceMutex::Other::Gone:
            break;
        }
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

    // A stop destroyed the window already. Otherwise (the loop failed) unbind before the application object goes
    // away, and free the class name for the next daemon.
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
        // log closed as at any exit if that can be done at once. A writer stuck in a write (a log on a share that
        // stopped answering) holds the logger: then the process ends without its closing line.
        theLogger.closeWithin(kEmergencyCloseMs);
        if (!TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode))) return exitCode;
    }
    return exitCode;
}
