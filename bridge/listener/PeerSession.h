// Which process, in which desktop session, holds the other end of a loopback connection. On a terminal server
// every session shares 127.0.0.1: a program of another user's session must not pilot this user's terminal.
#pragma once

#include <cstdint>
#include <optional>

namespace qxbridge {

struct Peer {
    unsigned long pid = 0;
    unsigned long session = 0;
};

// The owner of the TCP connection from 127.0.0.1:`peerPort` to 127.0.0.1:`listenerPort`, from the system's
// connection table; none when Windows cannot tell (a program that is not a Windows process, a table without
// owners, a connection already gone).
std::optional<Peer> FindPeer(std::uint16_t listenerPort, std::uint16_t peerPort);

// This process's desktop session.
unsigned long OwnSession();

// Whether a desktop session of another user could connect: a session other than `own` and the services' session
// 0 is there (a terminal server). The connection table is costly to read where many connections are open (under
// Wine every new connection then takes a fraction of a second), so the listener reads it only when another
// session exists; true when the sessions cannot be listed.
bool OtherSessionsExist(unsigned long own);

}  // namespace qxbridge
