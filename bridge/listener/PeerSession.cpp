/*
 * Decides whether a loopback peer may connect by matching its socket ends against the system's TCP
 * table and then checking the owning process's session. It also reads that table, the process list
 * and the session list into a SystemView. JudgePeer, SystemNamesOwners, PortHolders and
 * DescribePortHolders only inspect a SystemView. ReadSystemView gathers one from
 * GetExtendedTcpTable, NtQuerySystemInformation and WTSEnumerateSessionsW. IPv6 rows are folded
 * into TcpRow with an ipv6 flag, so every search runs over one list.
 */
#include "bridge/listener/PeerSession.h"

#include "bridge/Text.h"
#include "common/WideText.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <winternl.h>
#include <wtsapi32.h>

#include <algorithm>
#include <set>

namespace qxbridge {

namespace {

// Only IPv4 rows can match, since IPv6 rows carry no remote address; the first matching row wins.
const TcpRow* FindRow(const std::vector<TcpRow>& rows, std::uint32_t localAddress, std::uint16_t localPort,
                      std::uint32_t remoteAddress, std::uint16_t remotePort) {
    for (const TcpRow& row : rows) {
        if (!row.ipv6 && row.localAddress == localAddress && row.localPort == localPort &&
            row.remoteAddress == remoteAddress && row.remotePort == remotePort)
            return &row;
    }
    return nullptr;
}

const ProcessRow* FindProcess(const std::vector<ProcessRow>& processes, unsigned long pid) {
    for (const ProcessRow& process : processes) {
        if (process.pid == pid) return &process;
    }
    return nullptr;
}

std::string Address(std::uint32_t networkOrder) {
    const std::uint32_t a = ntohl(networkOrder);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

// Builds a verdict with admit false and no pid, session or image.
PeerVerdict Refused(std::string reason) {
    PeerVerdict verdict;
    verdict.reason = std::move(reason);
    return verdict;
}

}  // namespace

PeerVerdict JudgePeer(const ConnectionEnds& ends, unsigned long ownPid, unsigned long ownSession,
                      const SystemView& view) {
    const std::string peer = Address(ends.peerAddress) + ":" + std::to_string(ends.peerPort);
    if (!view.ownersNamed) {
        if (view.otherSessions)
            return Refused("this system names no owner of a connection, so the one from " + peer +
                           " cannot be traced, and another desktop session exists");
        PeerVerdict verdict;
        verdict.admit = true;
        verdict.reason = "this system names no owner of a connection";
        return verdict;
    }
    if (!view.tcp) return Refused("the system's connection table cannot be read: the peer " + peer + " is unknown");
    // Each connection has two rows: own is the bridge's end, with the listener as local address,
    // and theirs is the peer's end, with the addresses swapped.
    const TcpRow* own = FindRow(*view.tcp, ends.listenerAddress, ends.listenerPort, ends.peerAddress, ends.peerPort);
    const TcpRow* theirs = FindRow(*view.tcp, ends.peerAddress, ends.peerPort, ends.listenerAddress, ends.listenerPort);
    // A missing own row is tolerated; only a row that names a different process refuses.
    if (own && own->pid != ownPid)
        return Refused("the system's table does not give this bridge's end of the connection from " + peer +
                       " to this process (it names process " + std::to_string(own->pid) + ")");
    if (!theirs) return Refused("the connection from " + peer + " is not in the system's table (gone)");
    // Pid 0 means the table names no owner for this row, so the peer cannot be tied to a session.
    if (theirs->pid == 0) return Refused("the system's table names no process for " + peer);
    PeerVerdict verdict;
    verdict.pid = theirs->pid;
    // From here on, verdict.pid is set but admit stays false unless the session matches, and the
    // reason explains the refusal.
    if (!view.processes) {
        verdict.reason = "the process list cannot be read: the session of process " + std::to_string(theirs->pid) +
                         " is unknown";
        return verdict;
    }
    const ProcessRow* process = FindProcess(*view.processes, theirs->pid);
    if (!process) {
        verdict.reason = "process " + std::to_string(theirs->pid) + " is not in the process list (it has ended)";
        return verdict;
    }
    verdict.session = process->session;
    verdict.image = process->image;
    // Example: a peer in session 2 while the bridge runs in session 1 is refused, but its pid,
    // image and session are still reported.
    if (process->session != ownSession) {
        verdict.reason = "the connecting process " + std::to_string(process->pid) + " (" + Printable(process->image) +
                         ") belongs to session " + std::to_string(process->session) + ", not this bridge's " +
                         std::to_string(ownSession);
        return verdict;
    }
    verdict.admit = true;
    return verdict;
}

bool SystemNamesOwners(const SystemView& view, std::uint16_t port, unsigned long ownPid) {
    if (!view.tcp) return true;
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    for (const TcpRow& row : *view.tcp) {
        // Only IPv4 loopback rows listening on port are considered; the first one naming this
        // process or pid 0 decides.
        if (row.ipv6 || row.localAddress != loopback || row.localPort != port || row.state != MIB_TCP_STATE_LISTEN)
            continue;
        if (row.pid == ownPid) return true;
        if (row.pid == 0) return false;
    }
    return true;
}

std::vector<PortHolder> PortHolders(const SystemView& view, std::uint16_t port, unsigned long ownPid) {
    std::vector<PortHolder> holders;
    if (!view.tcp) return holders;
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    std::set<unsigned long> seen;
    for (const TcpRow& row : *view.tcp) {
        // Any state counts, listening or connected from port; this process and rows without an
        // owner are skipped.
        if (row.localPort != port || row.pid == 0 || row.pid == ownPid) continue;
        // Address 0 is the wildcard, which also covers loopback; IPv6 rows were folded into these
        // two values when they were read.
        if (row.localAddress != loopback && row.localAddress != 0) continue;
        // A process with several rows on the port is listed once, in the order first seen.
        if (!seen.insert(row.pid).second) continue;
        PortHolder holder;
        holder.pid = row.pid;
        if (view.processes) {
            // A holder whose process is gone or could not be read keeps session none and an empty
            // image, shown below as unknown.
            if (const ProcessRow* process = FindProcess(*view.processes, row.pid)) {
                holder.session = process->session;
                holder.image = process->image;
            }
        }
        holders.push_back(std::move(holder));
    }
    return holders;
}

std::string DescribePortHolders(const SystemView& view, std::uint16_t port, unsigned long ownPid) {
    if (!view.tcp) return "the system's connection table cannot be read to tell who holds it";
    const std::vector<PortHolder> holders = PortHolders(view, port, ownPid);
    if (holders.empty())
        return "the system names no process holding it (a program that is not a Windows process, or a system "
               "without connection owners)";
    std::string line = "held by";
    for (std::size_t i = 0; i < holders.size(); ++i) {
        const PortHolder& h = holders[i];
        // Example: two holders give "held by process 10 (a.exe, session 1), process 20 (image
        // unknown, session unknown)".
        line += (i == 0 ? " process " : ", process ") + std::to_string(h.pid);
        line += " (" + (h.image.empty() ? std::string("image unknown") : Printable(h.image)) + ", session " +
                (h.session ? std::to_string(*h.session) : std::string("unknown")) + ")";
    }
    return line;
}

namespace {

// One of the system's TCP tables with owners; none when it cannot be read.
template <class Table>
std::optional<std::vector<unsigned char>> ReadTable(ULONG family) {
    // Starts at 16 KiB; when that is too small, the call reports the size it needs through size.
    std::vector<unsigned char> buffer(16 * 1024);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The table can grow between two calls: a few tries, each with the size the last one asked for.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        // Never smaller than the table header, so the dwNumEntries read later lies inside the
        // buffer.
        buffer.resize(std::max<std::size_t>(size, sizeof(Table)));
        size = static_cast<DWORD>(buffer.size());
        result = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    }
    // Four undersized tries, or any other error, leave the table counted as unreadable.
    if (result != NO_ERROR) return std::nullopt;
    return buffer;
}

std::optional<std::vector<TcpRow>> ReadTcpRows() {
    const auto v4 = ReadTable<MIB_TCPTABLE_OWNER_PID>(AF_INET);
    if (!v4) return std::nullopt;
    std::vector<TcpRow> rows;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    rows.reserve(table->dwNumEntries);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // The row stores each port in network order in the low 16 bits, so it is truncated before
        // ntohs.
        rows.push_back({row.dwLocalAddr, ntohs(static_cast<u_short>(row.dwLocalPort)), row.dwRemoteAddr,
                        ntohs(static_cast<u_short>(row.dwRemotePort)), row.dwOwningPid, row.dwState, false});
    }
    // IPv6 only names holders of a port ([::] and [::1]); a system without IPv6 has no such table.
    if (const auto v6 = ReadTable<MIB_TCP6TABLE_OWNER_PID>(AF_INET6)) {
        const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
        static constexpr UCHAR kAny[16] = {};
        static constexpr UCHAR kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = table6->table[i];
            std::uint32_t local = 0xFFFFFFFF;  // neither wildcard nor loopback
            if (std::equal(row.ucLocalAddr, row.ucLocalAddr + 16, kAny)) local = 0;
            if (std::equal(row.ucLocalAddr, row.ucLocalAddr + 16, kLoopback)) local = htonl(INADDR_LOOPBACK);
            // The remote address stays 0 for IPv6 rows; FindRow and SystemNamesOwners skip ipv6
            // rows, so only PortHolders uses them.
            rows.push_back({local, ntohs(static_cast<u_short>(row.dwLocalPort)), 0,
                            ntohs(static_cast<u_short>(row.dwRemotePort)), row.dwOwningPid, row.dwState, true});
        }
    }
    return rows;
}

// The process list as the system keeps it, read without opening any process.
std::optional<std::vector<ProcessRow>> ReadProcesses() {
    std::vector<unsigned char> buffer(256 * 1024);
    NTSTATUS status = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        ULONG needed = 0;
        status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                                          &needed);
        if (status != static_cast<NTSTATUS>(0xC0000004L)) break;  // STATUS_INFO_LENGTH_MISMATCH: grow and again
        // Takes the larger of double the buffer and the reported need plus 64 KiB, so a list that
        // grows before the next call still fits.
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 64 * 1024));
    }
    // Negative NTSTATUS values are errors, including a size mismatch that is still there after six
    // tries.
    if (status < 0) return std::nullopt;
    std::vector<ProcessRow> processes;
    std::size_t offset = 0;
    // Walks the chained entries; the bound keeps an entry header from being read past the end of
    // the buffer.
    while (offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= buffer.size()) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        ProcessRow row;
        // The system keeps the process id in a handle-sized field, narrowed here to the row's
        // type.
        row.pid = static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId));
        row.session = entry->SessionId;
        if (entry->ImageName.Buffer && entry->ImageName.Length > 0)
            row.image = qx::Utf8FromWide(std::wstring_view(entry->ImageName.Buffer, entry->ImageName.Length / 2));
        processes.push_back(std::move(row));
        if (entry->NextEntryOffset == 0) break;
        offset += entry->NextEntryOffset;
    }
    return processes;
}

}  // namespace

SystemView ReadSystemView(unsigned long ownSession, bool ownersNamed) {
    SystemView view;
    view.ownersNamed = ownersNamed;
    // When owners are not named, the tables are skipped and tcp and processes stay none.
    if (ownersNamed) {
        view.tcp = ReadTcpRows();
        view.processes = ReadProcesses();
    }
    // Sessions are read in every case, because JudgePeer refuses an untraceable peer only when
    // another session exists.
    view.otherSessions = OtherSessionsExist(ownSession);
    return view;
}

bool OtherSessionsExist(unsigned long own) {
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    // If the sessions cannot be listed, another one is assumed, so untraceable peers get refused.
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return true;
    bool other = false;
    for (DWORD i = 0; i < count; ++i) {
        const WTS_SESSION_INFOW& session = sessions[i];
        // Session 0 and the bridge's own session never count as another desktop.
        if (session.SessionId == 0 || session.SessionId == own) continue;
        if (session.State == WTSListen || session.State == WTSIdle || session.State == WTSDown ||
            session.State == WTSInit || session.State == WTSReset)
            continue;  // a listener or a session slot, not a user's desktop
        other = true;
    }
    // Frees the list from WTSEnumerateSessionsW; the early return above had nothing to free.
    WTSFreeMemory(sessions);
    return other;
}

unsigned long OwnSession() {
    DWORD session = 0;
    // On failure this returns 0, the services' session.
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return 0;
    return session;
}

}  // namespace qxbridge
