// Which process, in which desktop session, holds the other end of a loopback connection, and whether the bridge
// lets it in. On a terminal server every session shares 127.0.0.1, and services and tasks of other accounts run
// in session 0 beside them: a program of another session must neither pilot this user's terminal nor read the
// page that carries the token. The decision is pure (JudgePeer, over the system's tables as rows); reading the
// tables is ReadSystemView's, and it never opens the peer's process (a standard user may not open another
// user's processes, which are exactly the ones to refuse).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxbridge {

// A row of the system's TCP table: IPv4 addresses in network order, ports in host order.
struct TcpRow {
    std::uint32_t localAddress = 0;
    std::uint16_t localPort = 0;
    std::uint32_t remoteAddress = 0;
    std::uint16_t remotePort = 0;
    unsigned long pid = 0;    // 0: the table does not say (Wine never does)
    unsigned long state = 0;  // MIB_TCP_STATE: 2 listening, 5 established, ...
    bool ipv6 = false;        // from the IPv6 table: localAddress is then 0 for [::] and 127.0.0.1 for [::1]
};

// A process of the system's process list.
struct ProcessRow {
    unsigned long pid = 0;
    unsigned long session = 0;
    std::string image;  // the image's file name, UTF-8
};

// What the system said when it was asked, each part none when it could not be read.
struct SystemView {
    // False: this system's connection table names no owner at all (Wine), so it is not read for each
    // connection (reading it costs about a millisecond a row there).
    bool ownersNamed = true;
    std::optional<std::vector<TcpRow>> tcp;
    std::optional<std::vector<ProcessRow>> processes;
    bool otherSessions = true;  // another desktop session exists (true when that cannot be told)
};

// An accepted connection as its socket sees it: the listener's end and the peer's (network order, host order).
struct ConnectionEnds {
    std::uint32_t listenerAddress = 0;
    std::uint16_t listenerPort = 0;
    std::uint32_t peerAddress = 0;
    std::uint16_t peerPort = 0;
};

struct PeerVerdict {
    bool admit = false;
    std::optional<unsigned long> pid;      // the peer's process, when the system named it
    std::optional<unsigned long> session;  // and its session
    std::string image;
    std::string reason;  // why it is refused, or why it is let in untraced
};

// The peer of `ends`, judged against the bridge's own process and session:
// - the table names its process and that process runs in the bridge's session: let in;
// - it runs in another session: refused;
// - the peer cannot be identified (no row, a row without owner, a process gone from the list, a table or a
//   process list that cannot be read): refused, fail closed; on Windows, services and tasks of other accounts
//   always exist in session 0;
// - the system names no connection owners at all (`ownersNamed` false, Wine): nothing can be traced; let in
//   (the token still stands) unless another desktop session exists.
// Rows are matched on the socket's own addresses and ports: a client bound to 127.0.0.2 is found too.
PeerVerdict JudgePeer(const ConnectionEnds& ends, unsigned long ownPid, unsigned long ownSession,
                      const SystemView& view);

// A program that holds `port` on this machine's loopback or wildcard address, as the tables name it.
struct PortHolder {
    unsigned long pid = 0;
    std::optional<unsigned long> session;
    std::string image;
};
// The holders of `port` (listening or connected from it) other than `ownPid`; each process once.
std::vector<PortHolder> PortHolders(const SystemView& view, std::uint16_t port, unsigned long ownPid);
// One line naming them, for a bridge that cannot listen: "held by process 4242 (other.exe) in session 2", or
// what the system does not say.
std::string DescribePortHolders(const SystemView& view, std::uint16_t port, unsigned long ownPid);

// Whether the system's connection table names owners, told by the row of the bridge's own listening socket
// (127.0.0.1:`port`): it names this process, or no one (pid 0, as Wine's does). True when that row cannot be
// found or the table read (the careful answer: every connection is then traced, and refused if it cannot be).
bool SystemNamesOwners(const SystemView& view, std::uint16_t port, unsigned long ownPid);

// The system's view now: whether another desktop session than `ownSession` exists and, where `ownersNamed`, the
// IPv4 and IPv6 TCP tables with their owners and the process list with each process's session
// (NtQuerySystemInformation: nothing is opened).
SystemView ReadSystemView(unsigned long ownSession, bool ownersNamed = true);

// This process's desktop session.
unsigned long OwnSession();

// Whether a desktop session of another user could connect: a session other than `own` and the services' session
// 0 is there (a terminal server); true when the sessions cannot be listed. Read anew each time it is asked.
bool OtherSessionsExist(unsigned long own);

}  // namespace qxbridge
