#include "bridge/listener/PilotWorker.h"

#include <exception>

namespace qxbridge {

PilotWorker::PilotWorker(PilotCall pilot) : m_pilot(std::move(pilot)), m_thread([this] { Run(); }) {}

PilotWorker::~PilotWorker() {
    if (!Stop(std::chrono::minutes(1))) std::terminate();  // never free what the stuck thread uses
}

bool PilotWorker::RunFirst(std::function<void()> task, std::chrono::milliseconds wait) {
    std::unique_lock hold(m_lock);
    m_first = std::move(task);
    m_firstDone = false;
    m_wake.notify_all();
    return m_firstFinished.wait_for(hold, wait, [this] { return m_firstDone || m_stopping; }) && m_firstDone;
}

void PilotWorker::Submit(std::uint64_t id, PilotArguments arguments, Completion done) {
    std::optional<Job> replaced;
    bool stopping = false;
    {
        std::lock_guard hold(m_lock);
        stopping = m_stopping;
        if (!stopping) {
            replaced = std::exchange(m_waiting, Job{id, std::move(arguments), done});
            m_wake.notify_all();
        }
    }
    if (stopping) {
        done({id, PilotOutcome::Stopping, 0, 0});
        return;
    }
    if (replaced) replaced->done({replaced->id, PilotOutcome::Replaced, 0, id});
}

PilotWorker::WithdrawResult PilotWorker::Withdraw(std::uint64_t id) {
    std::optional<Job> withdrawn;
    {
        std::lock_guard hold(m_lock);
        if (m_inFlight == id) return WithdrawResult::InFlight;
        if (!m_waiting || m_waiting->id != id) return WithdrawResult::Unknown;
        withdrawn = std::exchange(m_waiting, std::nullopt);
    }
    withdrawn->done({id, PilotOutcome::Withdrawn, 0, 0});
    return WithdrawResult::Withdrawn;
}

bool PilotWorker::Stop(std::chrono::milliseconds wait) {
    std::optional<Job> waiting;
    {
        std::lock_guard hold(m_lock);
        m_stopping = true;
        waiting = std::exchange(m_waiting, std::nullopt);
        m_wake.notify_all();
        m_firstFinished.notify_all();
    }
    if (waiting) waiting->done({waiting->id, PilotOutcome::Stopping, 0, 0});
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
            m_wake.wait(hold, [this] { return m_stopping || m_first || m_waiting; });
            if (m_stopping) return;
            if (m_first) {
                first = std::exchange(m_first, std::nullopt);
            } else {
                job = std::exchange(m_waiting, std::nullopt);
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
        const int code = m_pilot(job->arguments);
        {
            std::lock_guard hold(m_lock);
            m_inFlight = 0;
        }
        job->done({job->id, PilotOutcome::Sent, code, 0});
    }
}

}  // namespace qxbridge
