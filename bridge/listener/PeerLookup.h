// Who is at the other end of each new connection, found off the listener's thread: reading the system's
// connection table and process list can take long where many connections and processes are (a terminal
// server), and the listener must go on serving meanwhile. Lookups queued while one read is under way are all
// judged on the next read, so a burst of connections costs one read, not one each.
#pragma once

#include "bridge/listener/PeerSession.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qxbridge {

class PeerLookup {
public:
    using Reader = std::function<SystemView()>;
    // Runs on the lookup thread: must not block.
    using Done = std::function<void(const PeerVerdict&)>;

    PeerLookup(Reader read, unsigned long ownPid, unsigned long ownSession, std::size_t maxWaiting);
    ~PeerLookup();  // Stop
    PeerLookup(const PeerLookup&) = delete;
    PeerLookup& operator=(const PeerLookup&) = delete;

    // Queues a lookup; false (nothing queued) when `maxWaiting` wait already or the lookup is stopping.
    bool Submit(const ConnectionEnds& ends, Done done);
    // Ends the thread after the read under way; the lookups still queued complete as refused.
    void Stop();

private:
    struct Query {
        ConnectionEnds ends;
        Done done;
    };
    void Run();

    Reader m_read;
    unsigned long m_ownPid;
    unsigned long m_ownSession;
    std::size_t m_maxWaiting;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Query> m_waiting;
    bool m_stopping = false;
    std::thread m_thread;
};

// How many connections the listener holds, in all and per process: a local program that keeps connections open
// can take its share, never every slot. A peer the system cannot name (a system that does not trace connections)
// counts against the whole only.
class ConnectionBudget {
public:
    ConnectionBudget(std::size_t total, std::size_t perProcess) : m_total(total), m_perProcess(perProcess) {}

    enum class Admission { Admitted, Full, ProcessFull };
    Admission Admit(std::optional<unsigned long> pid);
    // For each admitted connection, once, when it ends.
    void Release(std::optional<unsigned long> pid);

    std::size_t open() const { return m_open; }
    std::size_t heldBy(unsigned long pid) const;
    std::size_t total() const { return m_total; }
    std::size_t perProcess() const { return m_perProcess; }

private:
    std::size_t m_total;
    std::size_t m_perProcess;
    std::size_t m_open = 0;
    std::vector<std::pair<unsigned long, std::size_t>> m_byProcess;  // few entries: a list is enough
};

}  // namespace qxbridge
