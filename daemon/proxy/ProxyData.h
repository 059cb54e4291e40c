// State shared between the main thread and the proxy thread, and the proxy thread's messages.
#pragma once

#include "common/UniqueResource.h"
#include "daemon/proxy/PendingPilot.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Module name -> ascending set of window-kind codes.
using WindowKindSet = std::set<std::int32_t>;
using ModuleRegistry = std::map<std::string, WindowKindSet>;

class CriticalSection {
public:
    CriticalSection() noexcept { InitializeCriticalSection(&m_section); }
    ~CriticalSection() { DeleteCriticalSection(&m_section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    CRITICAL_SECTION& native() noexcept { return m_section; }

private:
    CRITICAL_SECTION m_section;
};

// One hold of the lock for one read or write: never across a post, a wait, a log line or a COM call.
[[nodiscard]] inline qx::CriticalSectionHold EnterSection(CriticalSection& section) noexcept {
    return qx::Enter(section.native());
}

class QXProxyData {
public:
    QXProxyData() = default;
    virtual ~QXProxyData() = default;

    CriticalSection m_lock;
    DWORD m_threadId = 0;
    HANDLE m_thread = nullptr;
    ModuleRegistry m_modules;
    std::string m_address;
    std::int32_t m_port = 0;
    // The piloting values to send, one per window kind, and where each stands: handed over, taken by a pass, put
    // back, carried to a successor (PendingPilot.h).
    PendingPilots m_pending;
    // The main thread is stopping the proxy thread: an ending thread asks for no successor.
    bool m_stopRequested = false;
    // Told (QXPROXY_MSG_RESUME_PILOT) when a proxy thread ends with a value it was sent but never piloted.
    HWND m_listener = nullptr;

    // Each accessor is one hold of m_lock.
    DWORD threadId() {
        auto guard = EnterSection(m_lock);
        return m_threadId;
    }
    HANDLE threadHandle() {
        auto guard = EnterSection(m_lock);
        return m_thread;
    }
    bool pilotPending() {
        auto guard = EnterSection(m_lock);
        return m_pending.anyPending();
    }
    // A later request is waiting with another value for one of the kinds that `values` carries.
    bool pendingSupersedes(const PassValues& values) {
        auto guard = EnterSection(m_lock);
        return GivesWay(true, m_pending, values);
    }
    // The values of `values` that later values replaced for every kind (SupersededValues).
    std::vector<std::string> supersededOf(const PassValues& values) {
        auto guard = EnterSection(m_lock);
        return SupersededValues(m_pending, values);
    }
    bool stopRequested() {
        auto guard = EnterSection(m_lock);
        return m_stopRequested;
    }
    void setListener(HWND window) {
        auto guard = EnterSection(m_lock);
        m_listener = window;
    }
    // The terminal server of the start request. Address and port are written and read together, so that a thread
    // never connects with one request's address and another's port.
    struct TerminalServer {
        std::string address;
        std::int32_t port = 0;
    };
    void setTerminalServer(const std::string& address, std::int32_t port) {
        std::string copy = address;
        auto guard = EnterSection(m_lock);
        m_address.swap(copy);
        m_port = port;
    }
    TerminalServer terminalServer() {
        auto guard = EnterSection(m_lock);
        return TerminalServer{m_address, m_port};
    }
};

extern QXProxyData theProxyData;

// Written by the proxy thread, read by the main thread without the lock.
extern std::atomic<bool> startOnPilot;
extern std::atomic<bool> terminalAvailable;
// Used by the proxy thread only.
extern std::int32_t reconnectCount;

constexpr UINT QXPROXY_MSG_START = WM_APP + 1;      // 0x8001, wParam: force start
constexpr UINT QXPROXY_MSG_STOP = WM_APP + 2;       // 0x8002
constexpr UINT QXPROXY_MSG_PILOT = WM_APP + 3;      // 0x8003
constexpr UINT QXPROXY_MSG_RECONNECT = WM_APP + 4;  // 0x8004
static_assert(QXPROXY_MSG_START == 0x8001 && QXPROXY_MSG_RECONNECT == 0x8004);
// To the listener window, from an ending proxy thread: start a successor for the pending value.
constexpr UINT QXPROXY_MSG_RESUME_PILOT = WM_APP + 0x10;

// The message's name for the log.
const char* ProxyMessageName(UINT message) noexcept;
// Posts a thread message; a failure is logged with the message's name and the system error.
bool PostProxyMessage(DWORD threadId, UINT message, WPARAM wParam = 0);
