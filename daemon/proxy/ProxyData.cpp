/*
 * Holds the single shared proxy state and the flags the two threads share, and posts proxy thread
 * messages, logging a failed post with the message's name and the system error.
 */
#include "daemon/proxy/ProxyData.h"

#include "daemon/log/Logger.h"

QXProxyData theProxyData;
std::atomic<bool> startOnPilot{true};
std::atomic<bool> terminalAvailable{true};
std::int32_t reconnectCount = 0;

const char* ProxyMessageName(UINT message) noexcept {
    switch (message) {
    case QXPROXY_MSG_START: return "QXPROXY_MSG_START";
    case QXPROXY_MSG_STOP: return "QXPROXY_MSG_STOP";
    case QXPROXY_MSG_PILOT: return "QXPROXY_MSG_PILOT";
    case QXPROXY_MSG_RECONNECT: return "QXPROXY_MSG_RECONNECT";
    case QXPROXY_MSG_RESUME_PILOT: return "QXPROXY_MSG_RESUME_PILOT";
    case WM_QUIT: return "WM_QUIT";
    // Unknown messages still give a readable log line, such as "Cannot post a message to the
    // Quodrix proxy thread".
    default: return "a message";
    }
}

bool PostProxyMessage(DWORD threadId, UINT message, WPARAM wParam) {
    if (PostThreadMessageA(threadId, message, wParam, 0)) return true;
    // Read at once, before the logger's own calls can overwrite the thread's last error.
    const DWORD error = GetLastError();
    theLogger.message(LogError, "Cannot post %s to the Quodrix proxy thread (system error %lu)",
                      ProxyMessageName(message), static_cast<unsigned long>(error));
    return false;
}
