// The one thread that calls the client library for the listener. The listener never waits on the daemon: it
// hands a pilot over and is called back. A daemon that is slow or hung holds up this thread only, and while it
// does a burst keeps only the latest pilot for each set of windows, as the daemon keeps the latest value of each
// window kind: a pilot waiting is replaced (and told so) by a later one that moves all of its windows, and
// stays queued, in order, behind or before one that moves other windows. So a ViewQuote and a ViewChart raised
// together both reach the terminal, each in its own windows. At most one pilot per set of windows waits (64).
#pragma once

#include "bridge/InstrumentMapping.h"
#include "bridge/IntentRoutes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace qxbridge {

enum class PilotOutcome {
    Sent,       // the library call returned; `code` holds what it returned
    Replaced,   // a later pilot took its place before it was handed to the library
    Withdrawn,  // its requester gave up waiting before it was handed over
    Stopping,   // the bridge is ending
};

struct PilotDone {
    std::uint64_t id = 0;
    PilotOutcome outcome = PilotOutcome::Sent;
    int code = 0;
    std::uint64_t replacedBy = 0;  // for Replaced
};

class PilotWorker {
public:
    // `pilot` makes one library call and returns its code; it runs on the worker thread only.
    using PilotCall = std::function<int(const PilotArguments&, WindowSet)>;
    // Called on the worker thread (or on the submitting thread for a replaced pilot): must not block.
    using Completion = std::function<void(const PilotDone&)>;

    explicit PilotWorker(PilotCall pilot);
    ~PilotWorker();  // Stop with a long wait; the owner calls Stop first to choose it
    PilotWorker(const PilotWorker&) = delete;
    PilotWorker& operator=(const PilotWorker&) = delete;

    // Runs `task` on the worker thread before any pilot (the start sequence) and waits for it at most `wait`;
    // true when it has finished.
    bool RunFirst(std::function<void()> task, std::chrono::milliseconds wait);

    // Hands a pilot of `windows` over; each pilot waiting whose windows are all among them is completed as
    // Replaced.
    void Submit(std::uint64_t id, PilotArguments arguments, WindowSet windows, Completion done);
    // A pilot of every window kind.
    void Submit(std::uint64_t id, PilotArguments arguments, Completion done) {
        Submit(id, std::move(arguments), kAllWindows, std::move(done));
    }

    enum class WithdrawResult { Withdrawn, InFlight, Unknown };
    // Takes back a pilot not yet handed to the library (its completion runs as Withdrawn); InFlight when the
    // library call is under way; Unknown when it is done or was never there.
    WithdrawResult Withdraw(std::uint64_t id);

    // Completes what waits as Stopping and lets the call under way end, waiting for it at most `wait`; true when
    // the thread has ended. False: the library call is stuck on a daemon that does not answer; the caller then
    // ends the process without destroying the worker (its thread would still use it).
    bool Stop(std::chrono::milliseconds wait);

private:
    struct Job {
        std::uint64_t id = 0;
        PilotArguments arguments;
        WindowSet windows = kAllWindows;
        Completion done;
    };
    void Run();
    void RunJobs();

    PilotCall m_pilot;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_waiting;  // in arrival order; no two with the same windows
    std::optional<std::function<void()>> m_first;
    bool m_firstDone = false;
    std::condition_variable m_firstFinished;
    std::uint64_t m_inFlight = 0;
    bool m_stopping = false;
    bool m_ended = false;
    std::condition_variable m_endedChanged;
    std::thread m_thread;
};

}  // namespace qxbridge
