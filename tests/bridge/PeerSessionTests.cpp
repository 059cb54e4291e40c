// Which process holds the other end of a loopback connection: the listener refuses one from another desktop
// session on that answer. The lookup as a table of rows, then against the system's own table, where both ends
// are this process's: Windows names this process; Wine names no owner at all (every row's pid is 0), so there
// the lookup must say it cannot tell, never name another process.
#include "bridge/listener/PeerSession.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace qxbridge {
namespace {

struct SocketCloser {
    SOCKET socket = INVALID_SOCKET;
    ~SocketCloser() {
        if (socket != INVALID_SOCKET) {
            EXPECT_EQ(closesocket(socket), 0);
        }
    }
};

std::uint16_t LocalPort(SOCKET s) {
    sockaddr_in address{};
    int size = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

TEST(PeerSessionTest, ThePeersRowIsTheOneFromItsPortToTheListeners) {
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    const std::uint32_t other = htonl(0x0A000001);  // 10.0.0.1
    const std::vector<TcpRow> rows = {
        {loopback, 47801, 0, 0, 400},             // the listening socket
        {loopback, 47801, loopback, 50000, 400},  // the listener's end of the connection
        {other, 50000, loopback, 47801, 666},     // not loopback
        {loopback, 50001, loopback, 47801, 777},  // another client
        {loopback, 50000, loopback, 47801, 123},  // the peer
    };
    EXPECT_EQ(PeerProcess(rows, 47801, 50000), 123UL);
    EXPECT_EQ(PeerProcess(rows, 47801, 50001), 777UL);
    EXPECT_EQ(PeerProcess(rows, 47801, 50002), std::nullopt);
    EXPECT_EQ(PeerProcess(rows, 47802, 50000), std::nullopt);
    // A row without an owner is "cannot tell", not process 0.
    EXPECT_EQ(PeerProcess({{loopback, 50000, loopback, 47801, 0}}, 47801, 50000), std::nullopt);
    EXPECT_EQ(PeerProcess({}, 47801, 50000), std::nullopt);
}

TEST(PeerSessionTest, ALoopbackConnectionIsTracedToThisProcessOrToNone) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    {
        SocketCloser listener{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
        ASSERT_NE(listener.socket, INVALID_SOCKET);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ASSERT_EQ(bind(listener.socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener.socket, 4), 0);
        const std::uint16_t listenerPort = LocalPort(listener.socket);
        ASSERT_NE(listenerPort, 0);
        address.sin_port = htons(listenerPort);

        SocketCloser client{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
        ASSERT_EQ(connect(client.socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        SocketCloser accepted{accept(listener.socket, nullptr, nullptr)};
        ASSERT_NE(accepted.socket, INVALID_SOCKET);
        const std::uint16_t clientPort = LocalPort(client.socket);

        const std::optional<Peer> peer = FindPeer(listenerPort, clientPort);
        if (peer) {
            EXPECT_EQ(peer->pid, GetCurrentProcessId());
            EXPECT_EQ(peer->session, OwnSession());
        } else {
            std::printf("the system's connection table names no owner here (Wine): the check cannot tell\n");
        }
        // A port no connection uses has no owner.
        EXPECT_FALSE(FindPeer(listenerPort, static_cast<std::uint16_t>(clientPort ^ 0x5A5A)));
    }
    EXPECT_EQ(WSACleanup(), 0);
}

}  // namespace
}  // namespace qxbridge
