// Who is at the other end of a connection, and whether the listener lets it in: the verdict as a table over the
// system's tables as rows (what Wine cannot show: owners, other sessions, failures of each lookup), the lookup
// thread that batches them, the connection budget, and the real system's tables, where both ends are this
// process's: Windows names this process, Wine names no owner at all, and the verdict says which.
#include "bridge/listener/Listener.h"
#include "bridge/listener/PeerLookup.h"
#include "bridge/listener/PeerSession.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qxbridge {
namespace {

// The bridge's own pid and session in the invented tables; the process list below puts pids 123
// and 777 in the same session.
constexpr unsigned long kOwnPid = 400;
constexpr unsigned long kOwnSession = 2;

// Addresses are kept in network byte order, as the rows and ends hold them, so the four parts are
// packed high to low and converted with htonl.
std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return htonl((a << 24) | (b << 16) | (c << 8) | d); }
const std::uint32_t kLoopback = Ip(127, 0, 0, 1);
const ConnectionEnds kEnds{kLoopback, 47802, kLoopback, 50000};

// The rows of a machine where this bridge (pid 400, session 2) has one connection from port 50000.
std::vector<TcpRow> Rows(unsigned long peerPid, unsigned long ownEndPid = kOwnPid) {
    // peerPid owns the peer's end and ownEndPid the bridge's end, and a peerPid of 0 gives a row
    // with no owner. The client on port 50001 is a second connection to the same listener, which
    // must not be taken for port 50000.
    return {
        {kLoopback, 47802, 0, 0, kOwnPid, 2, false},                // the listening socket
        {kLoopback, 47802, kLoopback, 50000, ownEndPid, 5, false},  // the bridge's end of the connection
        {kLoopback, 50000, kLoopback, 47802, peerPid, 5, false},    // the peer's end
        {kLoopback, 50001, kLoopback, 47802, 777, 5, false},        // another client
    };
}

std::vector<ProcessRow> Processes() {
    // Each row holds a pid, a session and an image name. Pid 4242, used by the rows but absent
    // here, stands for a process that has ended.
    return {{kOwnPid, kOwnSession, "QXBridge.exe"},
            {123, kOwnSession, "chrome.exe"},
            {666, 3, "other-user.exe"},
            {888, 0, "svchost.exe"},
            {777, kOwnSession, "blotter.exe"}};
}

// otherSessions tells JudgePeer whether another desktop session exists, which decides connections
// that cannot be traced.
SystemView View(std::vector<TcpRow> rows, bool otherSessions = true) {
    SystemView view;
    view.tcp = std::move(rows);
    view.processes = Processes();
    view.otherSessions = otherSessions;
    return view;
}

TEST(PeerSessionTest, OnlyAPeerTracedToThisSessionIsLetIn) {
    struct Case {
        const char* name;
        SystemView view;
        ConnectionEnds ends;
        bool admit;
        std::optional<unsigned long> pid, session;
        const char* reasonHas;
    };
    // An empty optional stands for a table that could not be read, which differs from a table that
    // was read and is empty.
    SystemView noTable = View({});
    noTable.tcp.reset();
    SystemView noProcesses = View(Rows(123));
    noProcesses.processes.reset();
    SystemView untraced;  // Wine: the table names no owner, so it is not even read
    untraced.ownersNamed = false;
    untraced.otherSessions = false;
    SystemView untracedShared = untraced;
    untracedShared.otherSessions = true;
    // A client bound to another loopback address than 127.0.0.1 (all of 127/8 is loopback).
    const std::uint32_t second = Ip(127, 0, 0, 2);
    const ConnectionEnds fromSecond{kLoopback, 47802, second, 50000};
    std::vector<TcpRow> secondRows = Rows(666);
    secondRows[1].remoteAddress = second;
    secondRows[2].localAddress = second;
    // The same port from 127.0.0.1 belongs to someone else: the row must be matched on the address too.
    secondRows.push_back({kLoopback, 50000, kLoopback, 47802, 123, 5, false});

    // pid and session record what the verdict learned before refusing. With the process list
    // unreadable or the process ended, the pid is known but the session is not. With the row
    // missing or ownerless, neither is known.
    const Case cases[] = {
        {"a process of this session", View(Rows(123)), kEnds, true, 123UL, kOwnSession, ""},
        {"a process of this session, no other session on the machine", View(Rows(777), false), kEnds, true, 777UL,
         kOwnSession, ""},
        {"a process of another user's session", View(Rows(666)), kEnds, false, 666UL, 3UL,
         "process 666 (\"other-user.exe\") belongs to session 3, not this bridge's 2"},
        {"a service in session 0, with no other desktop session", View(Rows(888), false), kEnds, false, 888UL, 0UL,
         "belongs to session 0"},
        {"a client bound to 127.0.0.2 of another session", View(secondRows), fromSecond, false, 666UL, 3UL,
         "session 3"},
        {"the row is gone", View({Rows(123)[0], Rows(123)[1]}), kEnds, false, std::nullopt, std::nullopt,
         "not in the system's table"},
        {"the peer's row names no owner", View(Rows(0)), kEnds, false, std::nullopt, std::nullopt,
         "names no process for 127.0.0.1:50000"},
        {"the bridge's own end is given to another process", View(Rows(123, 999)), kEnds, false, std::nullopt,
         std::nullopt, "it names process 999"},
        {"a process gone from the list", View(Rows(4242)), kEnds, false, 4242UL, std::nullopt, "has ended"},
        {"the connection table cannot be read", noTable, kEnds, false, std::nullopt, std::nullopt,
         "connection table cannot be read"},
        {"the process list cannot be read", noProcesses, kEnds, false, 123UL, std::nullopt,
         "process list cannot be read"},
        {"no owners named anywhere, a single session", untraced, kEnds, true, std::nullopt, std::nullopt,
         "names no owner"},
        {"no owners named anywhere, other sessions", untracedShared, kEnds, false, std::nullopt, std::nullopt,
         "another desktop session exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerVerdict v = JudgePeer(c.ends, kOwnPid, kOwnSession, c.view);
        EXPECT_EQ(v.admit, c.admit) << v.reason;
        EXPECT_EQ(v.pid, c.pid);
        EXPECT_EQ(v.session, c.session);
        EXPECT_NE(v.reason.find(c.reasonHas), std::string::npos) << v.reason;
        // Every verdict reason is held to one printable ASCII line, like the mapping's refusals.
        for (char ch : v.reason) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << v.reason;
    }
}

TEST(PeerSessionTest, TheListeningRowTellsWhetherOwnersAreNamed) {
    // The listening row on port 47802 names kOwnPid, so the system is taken to name owners.
    EXPECT_TRUE(SystemNamesOwners(View(Rows(123)), 47802, kOwnPid));
    // Both connection ends and the listening row carry pid 0, as on a system whose table names no
    // owner.
    std::vector<TcpRow> wine = Rows(0, 0);
    wine[0].pid = 0;
    EXPECT_FALSE(SystemNamesOwners(View(wine), 47802, kOwnPid));
    // Not found, or no table: the careful answer, every connection is traced (and refused if it cannot be).
    EXPECT_TRUE(SystemNamesOwners(View({}), 47802, kOwnPid));
    SystemView noTable;
    EXPECT_TRUE(SystemNamesOwners(noTable, 47802, kOwnPid));
    // Another listener on the port elsewhere (IPv6, another address) says nothing of ours.
    EXPECT_TRUE(SystemNamesOwners(View({{0, 47802, 0, 0, 0, 2, true}, {Ip(127, 0, 0, 2), 47802, 0, 0, 0, 2, false}}),
                                  47802, kOwnPid));
}

TEST(PeerSessionTest, TheHolderOfAPortIsNamedWhereTheSystemSays) {
    const std::vector<TcpRow> rows = {
        {kLoopback, 47801, 0, 0, 666, 2, false},             // another user's program on 127.0.0.1
        {0, 47801, 0, 0, 888, 2, true},                      // a service on [::]
        {kLoopback, 47801, kLoopback, 50000, 666, 5, false},  // the same program, once more
        {Ip(10, 0, 0, 5), 47801, 0, 0, 555, 2, false},       // another address: not in the way
        {kLoopback, 47801, 0, 0, kOwnPid, 2, false},         // this process
        {kLoopback, 47801, 0, 0, 0, 2, false},               // a row without owner
    };
    const std::vector<PortHolder> holders = PortHolders(View(rows), 47801, kOwnPid);
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].pid, 666u);
    // The session comes from the process list, where 666 is in session 3, not from the row's own
    // numbers.
    EXPECT_EQ(holders[0].session, 3UL);
    EXPECT_EQ(holders[0].image, "other-user.exe");
    EXPECT_EQ(holders[1].pid, 888u);
    EXPECT_EQ(DescribePortHolders(View(rows), 47801, kOwnPid),
              "held by process 666 (\"other-user.exe\", session 3), process 888 (\"svchost.exe\", session 0)");
    // With the process list unreadable, the pid still comes from the row, but image and session
    // are reported as unknown.
    SystemView noProcesses = View({{kLoopback, 47801, 0, 0, 4242, 2, false}});
    noProcesses.processes.reset();
    EXPECT_EQ(DescribePortHolders(noProcesses, 47801, kOwnPid), "held by process 4242 (image unknown, session unknown)");
    EXPECT_NE(DescribePortHolders(View({{kLoopback, 47801, 0, 0, 0, 2, false}}), 47801, kOwnPid)
                  .find("the system names no process holding it"),
              std::string::npos);
    SystemView noTable;
    EXPECT_NE(DescribePortHolders(noTable, 47801, kOwnPid).find("cannot be read"), std::string::npos);
}

TEST(PeerSessionTest, LookupsWaitingTogetherShareOneReading) {
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    int reads = 0;
    // Each reading counts itself, wakes the test, then blocks until release, so the test decides
    // how long a reading lasts.
    auto reader = [&] {
        std::unique_lock hold(lock);
        ++reads;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
        return View(Rows(123));
    };
    std::vector<std::promise<PeerVerdict>> answers(5);
    {
        // The last argument bounds the queue. While one lookup is being read, three can wait and
        // the next is refused.
        PeerLookup lookup(reader, kOwnPid, kOwnSession, 3);
        // The first lookup holds the reader; three more wait meanwhile; a fifth finds the queue full.
        ASSERT_TRUE(lookup.Submit(kEnds, [&](const PeerVerdict& v) { answers[0].set_value(v); }));
        {
            // Waiting for the first reading to start makes sure the next three are queued, not
            // taken into that reading.
            std::unique_lock hold(lock);
            changed.wait(hold, [&] { return reads == 1; });
        }
        for (int i = 1; i < 4; ++i)
            ASSERT_TRUE(lookup.Submit(kEnds, [&, i](const PeerVerdict& v) { answers[i].set_value(v); }));
        EXPECT_FALSE(lookup.Submit(kEnds, [&](const PeerVerdict& v) { answers[4].set_value(v); }));
        {
            // Setting release under the lock lets the first reading finish and the second pass
            // without blocking.
            std::lock_guard hold(lock);
            release = true;
            changed.notify_all();
        }
        for (int i = 0; i < 4; ++i) {
            const PeerVerdict v = answers[i].get_future().get();
            EXPECT_TRUE(v.admit) << i << ": " << v.reason;
            EXPECT_EQ(v.pid, 123UL);
        }
        std::lock_guard hold(lock);
        // One reading served the first lookup and one served the three queued behind it.
        EXPECT_EQ(reads, 2) << "the three that waited were judged on one reading";
    }
    // Stopped with lookups queued: each is answered, refused.
    std::promise<void> reading;
    std::promise<void> go;
    std::shared_future<void> goFuture = go.get_future().share();
    std::promise<PeerVerdict> held, queued;
    {
        // started is held by value in a mutable lambda, so reading is set only on the first call;
        // a second set_value on the same promise would throw.
        PeerLookup lookup(
            [&, started = false]() mutable {
                if (!started) {
                    started = true;
                    reading.set_value();
                }
                goFuture.wait();
                return View(Rows(123));
            },
            kOwnPid, kOwnSession, 100000);
        ASSERT_TRUE(lookup.Submit(kEnds, [&](const PeerVerdict& v) { held.set_value(v); }));
        // Waiting until the reading is under way makes the second lookup queue behind it rather
        // than share it.
        reading.get_future().wait();
        ASSERT_TRUE(lookup.Submit(kEnds, [&](const PeerVerdict& v) { queued.set_value(v); }));
        // Stop runs on its own thread because it waits for the reading under way, which ends only
        // once go is set.
        std::thread stopper([&] { lookup.Stop(); });
        // Once Submit is refused the stop has begun: only then does the reading under way end.
        std::atomic<int> probesStopped{0};
        // Probes accepted before the stop began are answered, and probesStopped counts those
        // answered with a refusal.
        while (lookup.Submit(kEnds, [&](const PeerVerdict& v) { probesStopped += v.admit ? 0 : 1; }))
            std::this_thread::yield();
        // Releasing the reading lets the held lookup be judged and Stop return.
        go.set_value();
        stopper.join();
        EXPECT_FALSE(lookup.Submit(kEnds, [](const PeerVerdict&) { ADD_FAILURE() << "queued after the stop"; }));
    }
    // The lookup whose reading was under way is judged on it and admitted. The one still queued is
    // refused with the stopping reason.
    EXPECT_TRUE(held.get_future().get().admit);
    const PeerVerdict stopped = queued.get_future().get();
    EXPECT_FALSE(stopped.admit);
    EXPECT_EQ(stopped.reason, "the bridge is stopping");
}

TEST(PeerSessionTest, OneProcessTakesItsShareOfTheConnectionsNeverAll) {
    using A = ConnectionBudget::Admission;
    // Five connections in all, at most two per process. Untraced connections count only against
    // the five.
    ConnectionBudget budget(5, 2);
    EXPECT_EQ(budget.Admit(100UL), A::Admitted);
    EXPECT_EQ(budget.Admit(100UL), A::Admitted);
    EXPECT_EQ(budget.Admit(100UL), A::ProcessFull);  // the hog's third
    EXPECT_EQ(budget.heldBy(100), 2u);
    EXPECT_EQ(budget.Admit(200UL), A::Admitted);      // the adapter's browser still gets in
    EXPECT_EQ(budget.Admit(std::nullopt), A::Admitted);  // untraced: counts against the whole only
    EXPECT_EQ(budget.Admit(std::nullopt), A::Admitted);
    EXPECT_EQ(budget.open(), 5u);
    EXPECT_EQ(budget.Admit(300UL), A::Full);
    EXPECT_EQ(budget.Admit(std::nullopt), A::Full);
    budget.Release(100UL);
    EXPECT_EQ(budget.heldBy(100), 1u);
    EXPECT_EQ(budget.Admit(300UL), A::Admitted);
    budget.Release(std::nullopt);
    EXPECT_EQ(budget.Admit(100UL), A::Admitted);
    // Process 100 holds two again and five are open, so both limits are reached. In that case
    // Full, not ProcessFull, is reported.
    EXPECT_EQ(budget.Admit(100UL), A::Full);
    EXPECT_EQ(budget.open(), 5u);
    for (unsigned long pid : {100UL, 100UL, 200UL, 300UL}) budget.Release(pid);
    budget.Release(std::nullopt);
    // Five releases match the five open connections: 100 twice, 200, 300 and one untraced.
    EXPECT_EQ(budget.open(), 0u);
    EXPECT_EQ(budget.heldBy(100), 0u);
}

TEST(PeerSessionTest, AFailingAcceptWaitsLongerEachTime) {
    using std::chrono::milliseconds;
    // The delay is 10 ms after one failure and doubles with each further one: 3 failures give 40
    // ms and 7 give 640 ms. At 8 it would be 1280, so it is held to 1000, and 4000000000 failures
    // must still give 1000.
    const std::pair<unsigned, milliseconds> kDelays[] = {
        {0, milliseconds(0)},   {1, milliseconds(10)},   {2, milliseconds(20)},  {3, milliseconds(40)},
        {7, milliseconds(640)}, {8, milliseconds(1000)}, {50, milliseconds(1000)}, {4000000000u, milliseconds(1000)}};
    for (const auto& [failures, delay] : kDelays) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(AcceptRetryDelay(failures), delay);
    }
}

// Closes its socket when the scope ends and checks that closesocket succeeds. All three closers
// live in the inner block, so they close before WSACleanup.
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
    // 0 marks failure here, and a bound socket never reports port 0, so callers test against it.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

TEST(PeerSessionTest, ALoopbackConnectionIsTracedToThisProcessOrSaidUntraceable) {
    WSADATA data;
    // Winsock must be started before any socket call, and the WSACleanup at the end balances this.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    {
        SocketCloser listener{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
        ASSERT_NE(listener.socket, INVALID_SOCKET);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, which LocalPort reads back.
        address.sin_port = 0;
        ASSERT_EQ(bind(listener.socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener.socket, 4), 0);
        const std::uint16_t listenerPort = LocalPort(listener.socket);
        ASSERT_NE(listenerPort, 0);
        // The same address now serves as the client's connect target.
        address.sin_port = htons(listenerPort);

        SocketCloser client{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
        // connect completes before accept because listen has queued the connection.
        ASSERT_EQ(connect(client.socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        SocketCloser accepted{accept(listener.socket, nullptr, nullptr)};
        ASSERT_NE(accepted.socket, INVALID_SOCKET);
        // From the listener's side, the client's own port is the remote port.
        const ConnectionEnds ends{kLoopback, listenerPort, kLoopback, LocalPort(client.socket)};

        // This first view is read without the named flag. The flag it yields decides how the
        // second view is read and which outcome is expected.
        const SystemView full = ReadSystemView(OwnSession());
        ASSERT_TRUE(full.tcp) << "the connection table cannot be read";
        ASSERT_TRUE(full.processes) << "the process list cannot be read";
        bool listed = false;
        for (const ProcessRow& p : *full.processes) listed = listed || p.pid == GetCurrentProcessId();
        EXPECT_TRUE(listed) << "this process is not in the process list";
        const bool named = SystemNamesOwners(full, listenerPort, GetCurrentProcessId());
        // Both ends belong to this process. Where owners are named, the verdict must trace the
        // peer to this process and session.
        const PeerVerdict verdict =
            JudgePeer(ends, GetCurrentProcessId(), OwnSession(), ReadSystemView(OwnSession(), named));
        if (named) {
            EXPECT_TRUE(verdict.admit) << verdict.reason;
            EXPECT_EQ(verdict.pid, GetCurrentProcessId());
            EXPECT_EQ(verdict.session, OwnSession());
        } else {
            std::printf("the system's connection table names no owner here (Wine): %s\n", verdict.reason.c_str());
            EXPECT_FALSE(verdict.pid);
            EXPECT_EQ(verdict.admit, !OtherSessionsExist(OwnSession())) << verdict.reason;
        }
        // A port no connection uses has no owner.
        if (named) {
            // XOR with a nonzero value always changes the port, so these ends differ from the real
            // connection. No row matches them, and the peer is refused.
            const ConnectionEnds stranger{kLoopback, listenerPort, kLoopback,
                                          static_cast<std::uint16_t>(LocalPort(client.socket) ^ 0x5A5A)};
            EXPECT_FALSE(JudgePeer(stranger, GetCurrentProcessId(), OwnSession(), full).admit);
        }
    }
    EXPECT_EQ(WSACleanup(), 0);
}

}  // namespace
}  // namespace qxbridge
