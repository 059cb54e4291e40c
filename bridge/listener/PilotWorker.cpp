/*
 * Runs every library call on one thread that the constructor starts. Submit and RunFirst hand work
 * over under m_lock and wake that thread through m_wake; RunJobs takes a pending start task before
 * any queued pilot. Each pilot's completion runs once, outside the lock. Withdraw takes back a
 * queued pilot, and Stop completes the queue as Stopping and waits for m_ended, which Run sets
 * when the loop returns.
 */
#include "bridge/listener/PilotWorker.h"

#include <exception>
#include <vector>

namespace qxbridge {

// m_thread is declared last, so every other member is built before the thread starts running Run
// on this object.
PilotWorker::PilotWorker(PilotCall pilot) : m_pilot(std::move(pilot)), m_thread([this] { Run(); }) {}

PilotWorker::~PilotWorker() {
    // After a successful Stop this returns at once, since m_ended stays true and the thread is no
    // longer joinable.
    if (!Stop(std::chrono::minutes(1))) std::terminate();  // never free what the stuck thread uses
}

bool PilotWorker::RunFirst(std::function<void()> task, std::chrono::milliseconds wait) {
    std::unique_lock hold(m_lock);
    m_first = std::move(task);
    m_firstDone = false;
    m_wake.notify_all();
    // False on timeout or when Stop came first; after a timeout the task is still pending or under
    // way and may finish later.
    return m_firstFinished.wait_for(hold, wait, [this] { return m_firstDone || m_stopping; }) && m_firstDone;
}

void PilotWorker::Submit(std::uint64_t id, PilotArguments arguments, WindowSet windows, Completion done) {
    std::vector<Job> replaced;
    bool stopping = false;
    {
        std::lock_guard hold(m_lock);
        stopping = m_stopping;
        if (!stopping) {
            // A waiting pilot whose every window this one moves would only be overwritten: it is dropped. One
            // that moves a window this one does not stays, so that its window still gets its value.
            for (auto it = m_waiting.begin(); it != m_waiting.end();) {
                // Waiting windows 0b01 under new 0b11 give 0b01 & ~0b11 = 0, so that job is
                // replaced; waiting 0b11 under new 0b01 leave 0b10, so that job stays.
                if ((it->windows & ~windows) == 0) {
                    replaced.push_back(std::move(*it));
                    it = m_waiting.erase(it);
                } else {
                    ++it;
                }
            }
            m_waiting.push_back(Job{id, std::move(arguments), windows, done});
            m_wake.notify_all();
        }
    }
    if (stopping) {
        done({id, PilotOutcome::Stopping, 0, 0});
        return;
    }
    // Completions run after the lock is released, so one that calls Submit or Withdraw does not
    // block on m_lock.
    for (const Job& job : replaced) job.done({job.id, PilotOutcome::Replaced, 0, id});
}

PilotWorker::WithdrawResult PilotWorker::Withdraw(std::uint64_t id) {
    std::optional<Job> withdrawn;
    {
        std::lock_guard hold(m_lock);
        if (m_inFlight == id) return WithdrawResult::InFlight;
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (it->id == id) {
                withdrawn = std::move(*it);
                m_waiting.erase(it);
                break;
            }
        }
        if (!withdrawn) return WithdrawResult::Unknown;
    }
    withdrawn->done({id, PilotOutcome::Withdrawn, 0, 0});
    return WithdrawResult::Withdrawn;
}

bool PilotWorker::Stop(std::chrono::milliseconds wait) {
    std::deque<Job> waiting;
    {
        std::lock_guard hold(m_lock);
        m_stopping = true;
        waiting.swap(m_waiting);
        m_wake.notify_all();
        m_firstFinished.notify_all();
    }
    for (const Job& job : waiting) job.done({job.id, PilotOutcome::Stopping, 0, 0});
    {
        std::unique_lock hold(m_lock);
        if (!m_endedChanged.wait_for(hold, wait, [this] { return m_ended; })) return false;
    }
    if (m_thread.joinable()) m_thread.join();
    return true;
}

void PilotWorker::Run() {
    RunJobs();
    std::lock_guard hold(m_lock);
    m_ended = true;
    m_endedChanged.notify_all();
}

void PilotWorker::RunJobs() {
    while (true) {
        std::optional<std::function<void()>> first;
        std::optional<Job> job;
        {
            std::unique_lock hold(m_lock);
            m_wake.wait(hold, [this] { return m_stopping || m_first || !m_waiting.empty(); });
            // Stopping wins over a pending start task and over queued jobs, which Stop has already
            // completed.
            if (m_stopping) return;
            if (m_first) {
                first = std::exchange(m_first, std::nullopt);
            } else {
                job = std::move(m_waiting.front());
                m_waiting.pop_front();
                m_inFlight = job->id;
            }
        }
        if (first) {
            (*first)();
            std::lock_guard hold(m_lock);
            m_firstDone = true;
            m_firstFinished.notify_all();
            continue;
        }
        const int code = m_pilot(job->arguments, job->windows);
        {
            std::lock_guard hold(m_lock);
            // Cleared before the completion runs, so Withdraw for this id then answers Unknown
            // rather than InFlight.
            m_inFlight = 0;
        }
        job->done({job->id, PilotOutcome::Sent, code, 0});
    }
}

}  // namespace qxbridge
