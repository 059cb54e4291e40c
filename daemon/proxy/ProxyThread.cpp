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
// Room for `current` is reserved before a thread becomes it, so that giving up on it cannot fail.
std::vector<ProxyThreadRecord> abandoned;

// A start of the proxy thread waiting for the last thread's end. The main thread answers sent messages while it
// waits; a request handled meanwhile finishes this start before its own work (CompletePendingProxyStart).
struct PendingStart {
    bool wanted = false;
    bool force = false;
};
PendingStart pendingStart;

bool IsAbandoned(DWORD id) {
    return std::any_of(abandoned.begin(), abandoned.end(), [id](const ProxyThreadRecord& r) { return r.id == id; });
}

// Waits until the last proxy thread has truly ended, then lets go of its handle; gives up on a thread that
// stops making progress, saying what the daemon does without it. A request handled during the wait may settle
// the same thread first: the wait then ends, with `current` as that request left it.
void SettleLastThread(const char* goingOn) {
    if (!current.handle) return;
    const DWORD id = current.id;
    const WatchEnd end = WaitWhileProgressing(current.handle.get(), [id] { return current.id != id; });
    if (end == WatchEnd::Done) return;
    if (end == WatchEnd::Stalled) {
        theLogger.message(LogError,
                          "The Quodrix proxy thread made no progress for %lu s, stuck in a call to Quodrix: %s",
                          static_cast<unsigned long>(kProxyStallMs / 1000), goingOn);
        abandoned.push_back(std::move(current));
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
    // First of all: a closing heard from now on is no longer this thread's to act on.
    proxy.m_link.DetachListener();
    HWND listener = nullptr;
    {
        // A thread the main thread gave up on may end long after a new one has registered.
        auto guard = EnterSection(theProxyData.m_lock);
        if (theProxyData.m_threadId == GetCurrentThreadId()) {
            theProxyData.m_threadId = 0;
            theProxyData.m_thread = nullptr;
            // A value posted to this thread and not piloted (behind its quit, or handled once the link was
            // disposed, or put back by a failed pass) goes to a successor, once per value.
            const bool canResume =
                mayResume && !theProxyData.m_stopRequested && theProxyData.m_listener != nullptr;
            Resume resume = ResumeOnEnd(std::move(theProxyData.m_pending), canResume);
            theProxyData.m_pending = std::move(resume.state);
            if (resume.ask) listener = theProxyData.m_listener;
        }
    }
    try {
        proxy.m_link.Dispose();
    } catch (...) {
    }
    proxy.m_linkEvents.reset();
    if (listener != nullptr && !PostMessageA(listener, QXPROXY_MSG_RESUME_PILOT, 0, 0)) {
        theLogger.message(LogError, "Cannot post %s to the control window (system error %lu)",
                          ProxyMessageName(QXPROXY_MSG_RESUME_PILOT), static_cast<unsigned long>(GetLastError()));
    }
    return proxy.m_comInitialized;
}

// Creates the proxy thread, waits until it can take messages, registers it and sends it QXPROXY_MSG_START, and
// QXPROXY_MSG_PILOT behind it when a value is pending.
void LaunchProxyThread(bool forceStart) {
    // Giving up on this thread later must not need memory.
    abandoned.reserve(abandoned.size() + 1);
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
    // Thread creation only: no request can be waiting on the terminal meanwhile, so nothing is answered here.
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
    if (theProxyData.pilotPending()) PostProxyMessage(id, QXPROXY_MSG_PILOT);
}

}  // namespace

void CQXProxy::CQXLinkEvtHandler::OnTerminalClosed() {
    m_proxy.m_quitRequested = true;
    PostProxyMessage(m_proxy.m_threadId, QXPROXY_MSG_STOP);
}

CQXProxy::CQXProxy() : m_linkEvents(std::make_unique<CQXLinkEvtHandler>(*this)) {
    m_link.m_events = m_linkEvents.get();
}

CQXProxy::~CQXProxy() { m_link.DetachListener(); }

bool CQXProxy::QuitRequested() { return m_quitRequested || theProxyData.stopRequested(); }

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

    const QXProxyData::TerminalServer server = theProxyData.terminalServer();
    m_connectFailed = !m_link.Connect(server.address, server.port, forceStart);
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
    PassValues taken;
    {
        auto guard = EnterSection(theProxyData.m_lock);
        Taken take = TakeValues(std::move(theProxyData.m_pending));
        theProxyData.m_pending = std::move(take.state);
        taken = std::move(take.values);
    }
    // A pilot message whose values an earlier pass took (a reconnection's, or one that gave way): nothing to do.
    if (CarriedValues(taken).empty()) return;
    PassEnd end = PassEnd::Threw;
    try {
        for (const std::string& value : CarriedValues(taken))
            theLogger.trace(2, "Piloting Quodrix with [%s]", value.c_str());
        // A pass gives way to a later value, but never two in a row: under a stream of requests every other pass
        // reaches the windows.
        m_link.Pilot(taken, modules, !m_lastPassGaveWay);
        end = m_link.m_lastPass;
    } catch (...) {
        // The values are not lost with the thread: the next thread pilots them.
        auto guard = EnterSection(theProxyData.m_lock);
        theProxyData.m_pending = AfterPass(std::move(theProxyData.m_pending), taken, PassEnd::Threw);
        throw;
    }
    m_lastPassGaveWay = end == PassEnd::GaveWay;
    if (end == PassEnd::Failed) {
        m_failedPass = m_link.m_passes;
        m_failedValues = taken;
    }
    // A value that did not reach the windows (a failed pass, a link already let go of, a pass that gave way to a
    // later value of another kind) is pending again, unless a later value has taken its place for its kind: the
    // reconnection's pass, the next pass, or a successor of this thread, pilots it.
    auto guard = EnterSection(theProxyData.m_lock);
    theProxyData.m_pending = AfterPass(std::move(theProxyData.m_pending), taken, end);
}

void CQXProxy::OnReconnect(std::uint32_t failedPass) {
    switch (DecideReconnect(QuitRequested(), failedPass, m_link.m_passes, reconnectCount, kMaxReconnections)) {
    case ReconnectAction::IgnoreStopping: {
        // Told to stop, or the terminal is closing: reconnecting would launch again a terminal that the user
        // closed. The value of the failed pass goes with it; the next pilot request launches the terminal.
        std::vector<std::string> withdrawn;
        if (failedPass == m_failedPass) {
            auto guard = EnterSection(theProxyData.m_lock);
            Withdrawal withdrawal = Withdraw(std::move(theProxyData.m_pending), m_failedValues);
            theProxyData.m_pending = std::move(withdrawal.state);
            withdrawn = std::move(withdrawal.withdrawn);
        }
        if (withdrawn.empty()) {
            theLogger.trace(2, "Reconnection to Quodrix not made: the Quodrix proxy thread was told to stop");
        }
        for (const std::string& value : withdrawn) {
            theLogger.message(LogWarning,
                              "Reconnection to Quodrix not made: the Quodrix proxy thread was told to stop; [%s] is "
                              "not sent again",
                              value.c_str());
        }
        return;
    }
    case ReconnectAction::IgnoreStale:
        theLogger.trace(2, "Reconnection to Quodrix not made: a later piloting pass has run since the failure");
        return;
    case ReconnectAction::Refuse:
        Disconnect();
        theLogger.message(LogError, " Maximum number of connections to Quodrix reached, abort instruction.");
        return;
    case ReconnectAction::Reconnect:
        Disconnect();
        OnStart(false);
        // The failed pass put its values back; a later pass may have delivered them, or later values.
        if (theProxyData.pilotPending()) OnPilot();
        return;
    }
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
        proxy.m_quitRequested = true;
        proxy.Disconnect();
        break;
    case QXPROXY_MSG_PILOT:
        proxy.OnPilot();
        break;
    case QXPROXY_MSG_RECONNECT:
        proxy.OnReconnect(static_cast<std::uint32_t>(message.wParam));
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
    pendingStart.wanted = true;
    pendingStart.force = pendingStart.force || forceStart;
    CompletePendingProxyStart();
}

void CompletePendingProxyStart() {
    while (pendingStart.wanted) {
        // The last thread has let go of the shared state; it ends before the next one starts, so that two never
        // talk to the terminal at once, unless it is stuck in a call that does not return. A request handled
        // while this waits may complete this very start: the loop then finds nothing left to do.
        if (current.handle) {
            SettleLastThread("starting a new one without it");
            continue;
        }
        const bool force = pendingStart.force;
        pendingStart = PendingStart{};
        if (theProxyData.threadId() == 0) LaunchProxyThread(force);
    }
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
    SettleLastThread("stopping without it");
}

bool ProxyThreadStillStuck() {
    return std::any_of(abandoned.begin(), abandoned.end(), [](const ProxyThreadRecord& r) {
        return WaitForSingleObject(r.handle.get(), 0) == WAIT_TIMEOUT;
    });
}
