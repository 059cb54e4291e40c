#include "bridge/listener/PeerSession.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <wtsapi32.h>

#include <vector>

namespace qxbridge {

std::optional<Peer> FindPeer(std::uint16_t listenerPort, std::uint16_t peerPort) {
    std::vector<unsigned char> buffer(16 * 1024);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The table can grow between two calls: a few tries, each with the size the last one asked for.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        result = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (result != NO_ERROR) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    const DWORD loopback = htonl(INADDR_LOOPBACK);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (row.dwLocalAddr != loopback || row.dwRemoteAddr != loopback) continue;
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != peerPort) continue;
        if (ntohs(static_cast<u_short>(row.dwRemotePort)) != listenerPort) continue;
        if (row.dwOwningPid == 0) return std::nullopt;
        DWORD session = 0;
        if (!ProcessIdToSessionId(row.dwOwningPid, &session)) return std::nullopt;
        return Peer{row.dwOwningPid, session};
    }
    return std::nullopt;
}

bool OtherSessionsExist(unsigned long own) {
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return true;
    bool other = false;
    for (DWORD i = 0; i < count; ++i) {
        const WTS_SESSION_INFOW& session = sessions[i];
        if (session.SessionId == 0 || session.SessionId == own) continue;
        if (session.State == WTSListen || session.State == WTSIdle || session.State == WTSDown ||
            session.State == WTSInit || session.State == WTSReset)
            continue;  // a listener or a session slot, not a user's desktop
        other = true;
    }
    WTSFreeMemory(sessions);
    return other;
}

unsigned long OwnSession() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return 0;
    return session;
}

}  // namespace qxbridge
