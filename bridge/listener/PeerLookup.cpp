/*
 * Runs peer lookups on a worker thread that the constructor starts. Submit queues a query under
 * m_lock, Run swaps out everything queued and judges it all with one SystemView read, and Stop
 * refuses whatever is left. ConnectionBudget counts admitted connections, in all and per process.
 */
#include "bridge/listener/PeerLookup.h"

#include <algorithm>

namespace qxbridge {

PeerLookup::PeerLookup(Reader read, unsigned long ownPid, unsigned long ownSession, std::size_t maxWaiting)
    : m_read(std::move(read)), m_ownPid(ownPid), m_ownSession(ownSession), m_maxWaiting(maxWaiting),
      m_thread([this] { Run(); }) {}

PeerLookup::~PeerLookup() { Stop(); }

bool PeerLookup::Submit(const ConnectionEnds& ends, Done done) {
    std::lock_guard hold(m_lock);
    // When this returns false, done is never called, so the caller must answer the connection
    // itself.
    if (m_stopping || m_waiting.size() >= m_maxWaiting) return false;
    m_waiting.push_back({ends, std::move(done)});
    m_wake.notify_all();
    return true;
}

void PeerLookup::Stop() {
    {
        std::lock_guard hold(m_lock);
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    std::deque<Query> left;
    {
        std::lock_guard hold(m_lock);
        // Queries that the thread never took are answered here, on the stopping thread, so each
        // accepted query gets exactly one callback.
        left.swap(m_waiting);
    }
    PeerVerdict stopping;
    stopping.reason = "the bridge is stopping";
    for (Query& query : left) query.done(stopping);
}

void PeerLookup::Run() {
    while (true) {
        std::deque<Query> batch;
        {
            std::unique_lock hold(m_lock);
            m_wake.wait(hold, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping) return;
            batch.swap(m_waiting);
        }
        // One reading of the system for every connection that waited for it.
        const SystemView view = m_read();
        for (Query& query : batch) query.done(JudgePeer(query.ends, m_ownPid, m_ownSession, view));
    }
}

ConnectionBudget::Admission ConnectionBudget::Admit(std::optional<unsigned long> pid) {
    // Example with total 128: the 129th open connection gets Full before any per-process count
    // changes.
    if (m_open >= m_total) return Admission::Full;
    if (pid) {
        auto found = std::find_if(m_byProcess.begin(), m_byProcess.end(), [&](const auto& e) { return e.first == *pid; });
        if (found == m_byProcess.end()) {
            m_byProcess.emplace_back(*pid, 0);
            found = m_byProcess.end() - 1;
        }
        if (found->second >= m_perProcess) {
            // With perProcess 0, the entry just added would stay at zero, so it is removed again.
            if (found->second == 0) m_byProcess.erase(found);
            return Admission::ProcessFull;
        }
        ++found->second;
    }
    ++m_open;
    return Admission::Admitted;
}

void ConnectionBudget::Release(std::optional<unsigned long> pid) {
    // Guarded so that an unmatched Release cannot wrap the unsigned count below zero.
    if (m_open > 0) --m_open;
    if (!pid) return;
    const auto found =
        std::find_if(m_byProcess.begin(), m_byProcess.end(), [&](const auto& e) { return e.first == *pid; });
    if (found == m_byProcess.end()) return;
    if (--found->second == 0) m_byProcess.erase(found);
}

std::size_t ConnectionBudget::heldBy(unsigned long pid) const {
    const auto found =
        std::find_if(m_byProcess.begin(), m_byProcess.end(), [&](const auto& e) { return e.first == pid; });
    return found == m_byProcess.end() ? 0 : found->second;
}

}  // namespace qxbridge
