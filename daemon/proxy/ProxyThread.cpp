#include "daemon/proxy/ProxyThread.h"

#include "common/UniqueResource.h"
#include "daemon/log/Logger.h"
#include "daemon/proxy/ComError.h"
#include "daemon/proxy/ProxyProgress.h"
#include "daemon/proxy/QXProxy.h"

#include <objbase.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The proxy threads as the main thread alone knows them. `current` is the last one started: stops wait on it
// even after the ending thread has cleared m_thread, and its handle is closed once no stop can wait on it.
// A thread that made no progress for kProxyStallMs while the main thread waited is given up on: it stays
// stuck in its call to the terminal, and nothing waits on it again.
struct ProxyThreadRecord {
    qx::UniqueHandle handle;
    DWORD id = 0;
};
ProxyThreadRecord current;
std::vector<ProxyThreadRecord> abandoned;

bool IsAbandoned(DWORD id) {
    return std::any_of(abandoned.begin(), abandoned.end(), [id](const ProxyThreadRecord& r) { return r.id == id; });
}

// Waits until the last proxy thread has truly ended, then lets go of its handle; gives up on a thread that
// stops making progress, saying what the daemon does without it.
void WaitForProxyThreadEnd(const char* goingOn) {
    if (!current.handle) return;
    if (!WaitWhileProgressing(current.handle.get())) {
        theLogger.message(LogError,
                          "The Quodrix proxy thread made no progress for %lu s, stuck in a call to Quodrix: %s",
                          static_cast<unsigned long>(kProxyStallMs / 1000), goingOn);
        abandoned.push_back(std::move(current));
        current = ProxyThreadRecord{};
        return;
    }
    current = ProxyThreadRecord{};
}

// Ends the calling proxy thread once the messages already in its queue are handled. Only the registered
// thread posts to itself: a thread that was given up on and replaced must not end its successor.
void QuitProxyThread() {
    const DWORD id = theProxyData.threadId();
    if (id == 0 || id != GetCurrentThreadId()) return;
    // Past the queue's limit the post fails; the thread's quit flag then ends the loop once the queue is empty.
    if (!PostProxyMessage(id, WM_QUIT)) PostQuitMessage(0);
}

void ReleaseCom(CQXProxy& proxy) {
    if (!proxy.m_comInitialized) return;
    CoUninitialize();
    proxy.m_comInitialized = false;
}

// False when the loop was left by an exception.
bool RunMessageLoop(CQXProxy& proxy) {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        if (message.hwnd != nullptr) continue;
        try {
            HandleProxyMessage(proxy, message);
            NoteProxyProgress();
        } catch (...) {
            theLogger.message(LogError,
                              "A unknow Exception occured in the Quodrix proxy thread! Thread will now exit. Another "
                              "thread will be created for the next command.");
            return false;
        }
    }
    return true;
}

// The ending steps; nothing may escape a thread routine. `mayResume`: the thread ends after a disconnection
// (the terminal closing, a reconnection), not after a failed connection, an exception or a stop request.
bool EndProxyThread(CQXProxy& proxy, bool mayResume) noexcept {
    HWND listener = nullptr;
    {
        // A thread the main thread gave up on may end long after a new one has registered.
        auto guard = EnterSection(theProxyData.m_lock);
        if (theProxyData.m_threadId == GetCurrentThreadId()) {
            theProxyData.m_threadId = 0;
            theProxyData.m_thread = nullptr;
            // A value posted to this thread and not piloted (behind its quit, or handled once the link was
            // disposed) goes to a successor, once per value.
            if (mayResume && theProxyData.m_pilotPending && !theProxyData.m_pendingResumed &&
                !theProxyData.m_stopRequested && theProxyData.m_listener != nullptr) {
                theProxyData.m_pendingResumed = true;
                listener = theProxyData.m_listener;
            }
        }
    }
    try {
        proxy.m_link.Dispose();
    } catch (...) {
    }
    proxy.m_link.DetachListener();
    proxy.m_linkEvents.reset();
    if (listener != nullptr && !PostMessageA(listener, QXPROXY_MSG_RESUME_PILOT, 0, 0)) {
        theLogger.message(LogError, "Cannot post %s to the control window (system error %lu)",
                          ProxyMessageName(QXPROXY_MSG_RESUME_PILOT), static_cast<unsigned long>(GetLastError()));
    }
    return proxy.m_comInitialized;
}

}  // namespace

void CQXProxy::CQXLinkEvtHandler::OnTerminalClosed() {
    const DWORD id = theProxyData.threadId();
    if (id != 0) PostProxyMessage(id, QXPROXY_MSG_STOP);
}

CQXProxy::CQXProxy() : m_linkEvents(std::make_unique<CQXLinkEvtHandler>()) { m_link.m_events = m_linkEvents.get(); }

CQXProxy::~CQXProxy() { m_link.DetachListener(); }

void CQXProxy::OnStart(bool forceStart) {
    // The apartment is entered once per thread hold; a reconnection has left it before coming here.
    if (!m_comInitialized) {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (hr == S_OK || hr == S_FALSE) {
            m_comInitialized = true;
        } else {
            theLogger.message(LogError, "CoInitialize failed (%s)", ComErrorText(hr).c_str());
        }
    }

    std::string address;
    {
        auto guard = EnterSection(theProxyData.m_lock);
        address = theProxyData.m_address;
    }
    std::int32_t port = 0;
    {
        auto guard = EnterSection(theProxyData.m_lock);
        port = theProxyData.m_port;
    }

    m_connectFailed = !m_link.Connect(address, port, forceStart);
    if (!m_connectFailed) return;
    m_link.Dispose();
    ReleaseCom(*this);
    QuitProxyThread();
}

void CQXProxy::Disconnect() {
    m_link.Dispose();
    ReleaseCom(*this);
    QuitProxyThread();
}

void CQXProxy::OnPilot() {
    ModuleRegistry modules;
    {
        auto guard = EnterSection(theProxyData.m_lock);
        modules = theProxyData.m_modules;
    }
    std::string value;
    {
        auto guard = EnterSection(theProxyData.m_lock);
        value = theProxyData.m_pendingValue;
        theProxyData.m_pilotPending = false;
    }
    theLogger.trace(2, "Piloting Quodrix with [%s]", value.c_str());
    // A pass gives way to a later value, but never two in a row: under a stream of requests every other pass
    // reaches the windows.
    const bool delivered = m_link.Pilot(value, modules, !m_lastPassGaveWay);
    m_lastPassGaveWay = m_link.m_passGaveWay;
    if (delivered || m_link.m_app) return;
    // The link was already let go of (a pilot queued behind a stop): the value is still to be sent, by a
    // successor of this ending thread, unless a later value has taken its place meanwhile.
    auto guard = EnterSection(theProxyData.m_lock);
    if (!theProxyData.m_pilotPending && theProxyData.m_pendingValue == value) theProxyData.m_pilotPending = true;
}

void CQXProxy::OnReconnect() {
    Disconnect();
    if (reconnectCount > kMaxReconnections) {
        theLogger.message(LogError, " Maximum number of connections to Quodrix reached, abort instruction.");
        return;
    }
    OnStart(false);
    OnPilot();
}

void HandleProxyMessage(CQXProxy& proxy, const MSG& message) {
    switch (message.message) {
    case QXPROXY_MSG_START: {
        theLogger.message(LogInfo, " QXPROXY_MSG_START message received.");
        const int forceStart = LOWORD(message.wParam);
        theLogger.message(LogInfo, " forceStart value is %d", forceStart);
        proxy.OnStart(forceStart != 0);
        break;
    }
    case QXPROXY_MSG_STOP:
        proxy.Disconnect();
        break;
    case QXPROXY_MSG_PILOT:
        proxy.OnPilot();
        break;
    case QXPROXY_MSG_RECONNECT:
        proxy.OnReconnect();
        break;
    default:
        break;
    }
}

DWORD WINAPI ProxyThreadMain(LPVOID startEvent) {
    bool comHeld = false;
    {
        std::unique_ptr<CQXProxy> proxy;
        try {
            proxy = std::make_unique<CQXProxy>();
        } catch (...) {
            // The creator sees the thread end instead of the start signal.
            return 0;
        }
        MSG message;
        PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        if (!SetEvent(static_cast<HANDLE>(startEvent))) {
            // The creator also watches this thread's handle: ending now is how it learns.
            theLogger.message(LogError, "Cannot signal the proxy thread's start (system error %lu)",
                              static_cast<unsigned long>(GetLastError()));
            return 0;
        }

        const bool ended = RunMessageLoop(*proxy);
        comHeld = EndProxyThread(*proxy, ended && !proxy->m_connectFailed);
    }
    // After the link has released every reference it held: a thread that ended by an exception still
    // holds the apartment.
    if (comHeld) CoUninitialize();
    return 0;
}

void StartProxyThread(bool forceStart) {
    if (!terminalAvailable && !forceStart) return;
    if (theProxyData.threadId() != 0) return;
    // The last thread has let go of the shared state; it ends before the next one starts, so that two never
    // talk to the terminal at once, unless it is stuck in a call that does not return.
    WaitForProxyThreadEnd("starting a new one without it");

    qx::UniqueHandle started(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!started) {
        theLogger.message(LogError, "Cannot start the Quodrix proxy thread: no start event (system error %lu)",
                          GetLastError());
        return;
    }
    DWORD id = 0;
    qx::UniqueHandle thread(CreateThread(nullptr, 0, ProxyThreadMain, started.get(), 0, &id));
    if (!thread) {
        theLogger.message(LogError, "Cannot start the Quodrix proxy thread: thread not created (system error %lu)",
                          GetLastError());
        return;
    }
    HANDLE waits[2] = {started.get(), thread.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        theLogger.message(LogError, "Cannot start the Quodrix proxy thread: it ended before it was ready");
        return;
    }
    {
        auto guard = EnterSection(theProxyData.m_lock);
        theProxyData.m_threadId = id;
        theProxyData.m_thread = thread.get();
        theProxyData.m_stopRequested = false;
    }
    current.handle = std::move(thread);
    current.id = id;
    if (!PostProxyMessage(id, QXPROXY_MSG_START, forceStart ? 1 : 0)) return;
    // A value that no thread has piloted yet is this one's first pass, behind its connection.
    bool pending = false;
    {
        auto guard = EnterSection(theProxyData.m_lock);
        pending = theProxyData.m_pilotPending;
    }
    if (pending) PostProxyMessage(id, QXPROXY_MSG_PILOT);
}

void StopProxyThread() {
    // A thread given up on keeps its id: it is neither asked again nor waited for again.
    const DWORD id = theProxyData.threadId();
    if (id != 0 && !IsAbandoned(id)) {
        {
            auto guard = EnterSection(theProxyData.m_lock);
            theProxyData.m_stopRequested = true;
        }
        // A full queue refuses the post: try again while the thread works its queue down.
        if (!PostProxyMessage(id, QXPROXY_MSG_STOP) && current.handle &&
            !RetryWhileProgressing(current.handle.get(), [id] {
                return PostThreadMessageA(id, QXPROXY_MSG_STOP, 0, 0) != FALSE;
            })) {
            theLogger.message(LogError, "The Quodrix proxy thread never took the stop request");
        }
    }
    // Also a thread that has cleared its id but is still letting go of the terminal is waited for.
    WaitForProxyThreadEnd("stopping without it");
}

bool ProxyThreadStillStuck() {
    return std::any_of(abandoned.begin(), abandoned.end(), [](const ProxyThreadRecord& r) {
        return WaitForSingleObject(r.handle.get(), 0) == WAIT_TIMEOUT;
    });
}
