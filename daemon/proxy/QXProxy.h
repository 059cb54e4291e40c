// The proxy thread's own object: its COM apartment, its terminal link and the link's listener.
#pragma once

#include "daemon/proxy/ProxyData.h"
#include "daemon/proxy/QXLink.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

class CQXProxy {
public:
    using CQXProxyData = QXProxyData;

    // Told by the link's event sink, on a COM thread, that the terminal's frame window is closing.
    class CQXLinkEvtHandler final : public CQXLink::IEvents {
    public:
        explicit CQXLinkEvtHandler(CQXProxy& proxy) noexcept : m_proxy(proxy) {}
        // Tells its own proxy thread to stop (never another one: a thread given up on, or ending, may still hear
        // its terminal close after a successor has registered) and asks it to disconnect and end.
        void OnTerminalClosed() override;

    private:
        CQXProxy& m_proxy;
    };

    CQXProxy();
    CQXProxy(const CQXProxy&) = delete;
    CQXProxy& operator=(const CQXProxy&) = delete;
    ~CQXProxy();

    // Enters the multithreaded apartment and connects; a failed connection ends the thread.
    void OnStart(bool forceStart);
    // Lets go of the terminal and of COM, and ends the thread once the messages already queued are handled.
    void Disconnect();
    // One piloting pass with the pending values, each into its kind's windows, over a copy of the module registry.
    void OnPilot();
    // The reconnection asked for by the pass numbered `failedPass`: unless the thread was told to stop, a later
    // pass has run since, or too many reconnections failed in a row, disconnects, connects again and pilots the
    // pending value.
    void OnReconnect(std::uint32_t failedPass);
    // Told to stop: a stop request or the terminal closing (either may still be in the queue).
    bool QuitRequested();

    bool m_comInitialized = false;
    // The last connection attempt failed: the thread ends without asking for a successor.
    bool m_connectFailed = false;
    // The last pass stopped for a later value: the next one runs to its end.
    bool m_lastPassGaveWay = false;
    // The last pass that failed (its number) and the values it had taken.
    std::uint32_t m_failedPass = 0;
    PassValues m_failedValues;
    // Set by the terminal closing (on a COM thread) and by the stop message.
    std::atomic<bool> m_quitRequested{false};
    // The thread this object belongs to, the one its link's events are for.
    DWORD m_threadId = GetCurrentThreadId();
    CQXLink m_link;
    std::unique_ptr<CQXLinkEvtHandler> m_linkEvents;
};

// The thread routine; `startEvent` is signalled once the thread's message queue exists.
DWORD WINAPI ProxyThreadMain(LPVOID startEvent);

// Handles one thread message of the proxy thread; exceptions go to the caller.
void HandleProxyMessage(CQXProxy& proxy, const MSG& message);

// More reconnection requests than this since the last successful connection are refused.
constexpr std::int32_t kMaxReconnections = 5;
