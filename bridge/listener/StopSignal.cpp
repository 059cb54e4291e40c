/*
 * Keeps one bridge per port within a session through two named objects in the session's Local
 * namespace: a mutex the serving bridge owns while it runs, and a manual-reset event it waits on.
 * StopRunningBridge sets that event and then waits on the mutex; the mutex being released or
 * abandoned when the bridge ends is the sign that the bridge has gone.
 */
#include "bridge/listener/StopSignal.h"

namespace qxbridge {

namespace {

// Port 47801 gives Local\QXBridge.Running.47801, so bridges on different ports get different
// names.
std::wstring RunningName(int port) { return L"Local\\QXBridge.Running." + std::to_wstring(port); }
std::wstring StopName(int port) { return L"Local\\QXBridge.Stop." + std::to_wstring(port); }

}  // namespace

bool RunningBridge::Claim(int port, std::string& reason) {
    m_running.reset(CreateMutexW(nullptr, TRUE, RunningName(port).c_str()));
    if (!m_running) {
        reason = "cannot create the bridge's mutex (system error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // When the name is taken, CreateMutexW still returns a handle to the existing mutex, but
    // without ownership.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Created by another: not ours to hold, whatever the wait would say.
        m_running.reset();
        reason = "another QXBridge of this session serves port " + std::to_string(port);
        return false;
    }
    // Manual reset: a stop request stays visible until the bridge has ended.
    m_stop.reset(CreateEventW(nullptr, TRUE, FALSE, StopName(port).c_str()));
    if (!m_stop) {
        reason = "cannot create the bridge's stop event (system error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // A --stop that came before this bridge was there is not for it.
    if (!ResetEvent(m_stop.get())) {
        reason = "cannot reset the bridge's stop event (system error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

int StopRunningBridge(int port, unsigned long waitMs, std::string& message) {
    qx::UniqueHandle running(OpenMutexW(SYNCHRONIZE, FALSE, RunningName(port).c_str()));
    if (!running) {
        message = "no QXBridge of this session serves port " + std::to_string(port);
        return 1;
    }
    qx::UniqueHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, StopName(port).c_str()));
    if (!stop || !SetEvent(stop.get())) {
        message = "cannot signal the bridge on port " + std::to_string(port) + " (system error " +
                  std::to_string(GetLastError()) + ")";
        return 3;
    }
    const DWORD waited = WaitForSingleObject(running.get(), waitMs);
    // Getting the mutex, even as abandoned by a bridge that ended without releasing it, means that
    // bridge has gone; this process now owns the mutex and lets it go.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        message = "the bridge on port " + std::to_string(port) + " has ended";
        if (!ReleaseMutex(running.get()))
            message += " (letting go of its mutex failed: system error " + std::to_string(GetLastError()) + ")";
        return 0;
    }
    if (waited == WAIT_TIMEOUT) {
        message = "the bridge on port " + std::to_string(port) + " did not end within " +
                  std::to_string(waitMs / 1000) + " s";
        return 2;
    }
    message = "waiting for the bridge failed (system error " + std::to_string(GetLastError()) + ")";
    return 3;
}

}  // namespace qxbridge
