// The listener's pilot worker with a stand-in for the library call: a slow call holds up only the worker, a
// burst keeps only the latest pilot of each set of windows, a pilot taken back is never sent, and stopping
// answers what waits.
#include "bridge/listener/PilotWorker.h"
#include "bridge/LibraryCodes.h"
#include "bridge/listener/DaemonLink.h"
#include "client/IQXPilotSt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace qxbridge {
namespace {

// A library call that blocks until the test lets it go, and records what it was given.
class GatedCall {
public:
    int operator()(const PilotArguments& arguments) {
        std::unique_lock hold(m_lock);
        m_started.push_back(arguments.isin);
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_open || m_released > 0; });
        if (!m_open) --m_released;
        return m_code;
    }
    void ReleaseOne() {
        std::lock_guard hold(m_lock);
        ++m_released;
        m_changed.notify_all();
    }
    void Open() {
        std::lock_guard hold(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void WaitStarted(std::size_t count) {
        std::unique_lock hold(m_lock);
        m_changed.wait(hold, [&] { return m_started.size() >= count; });
    }
    std::vector<std::string> Started() {
        std::lock_guard hold(m_lock);
        return m_started;
    }
    int m_code = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_started;
    int m_released = 0;
    bool m_open = false;
};

// Completions as they arrive, by pilot id.
class Outcomes {
public:
    PilotWorker::Completion For() {
        return [this](const PilotDone& done) {
            std::lock_guard hold(m_lock);
            m_done[done.id] = done;
            m_changed.notify_all();
        };
    }
    PilotDone Wait(std::uint64_t id) {
        std::unique_lock hold(m_lock);
        m_changed.wait(hold, [&] { return m_done.count(id) > 0; });
        return m_done[id];
    }
    bool Has(std::uint64_t id) {
        std::lock_guard hold(m_lock);
        return m_done.count(id) > 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::uint64_t, PilotDone> m_done;
};

PilotArguments Isin(const char* isin) {
    PilotArguments a;
    a.isin = isin;
    return a;
}

TEST(PilotWorkerTest, ABurstBehindASlowCallKeepsOnlyTheLatest) {
    GatedCall call;
    Outcomes outcomes;
    PilotWorker worker([&](const PilotArguments& a, WindowSet) { return call(a); });
    worker.Submit(1, Isin("A"), outcomes.For());
    call.WaitStarted(1);  // A is in the library call, held there
    for (std::uint64_t id = 2; id <= 100; ++id) worker.Submit(id, Isin(id == 100 ? "LAST" : "MID"), outcomes.For());
    // Every one of 2..99 was answered at once, while the call for A still hangs.
    for (std::uint64_t id = 2; id <= 99; ++id) {
        const PilotDone done = outcomes.Wait(id);
        EXPECT_EQ(done.outcome, PilotOutcome::Replaced) << id;
        EXPECT_EQ(done.replacedBy, id + 1) << id;
    }
    EXPECT_FALSE(outcomes.Has(1));
    EXPECT_FALSE(outcomes.Has(100));
    call.Open();
    EXPECT_EQ(outcomes.Wait(1).outcome, PilotOutcome::Sent);
    const PilotDone last = outcomes.Wait(100);
    EXPECT_EQ(last.outcome, PilotOutcome::Sent);
    EXPECT_EQ(last.code, 0);
    EXPECT_EQ(call.Started(), (std::vector<std::string>{"A", "LAST"}));
    EXPECT_TRUE(worker.Stop(std::chrono::seconds(10)));
}

// Intents move their own windows: a pilot waiting is replaced only by one that moves all of its windows, so a
// ViewQuote and a ViewChart raised together both reach the terminal, each with its latest value, in order.
TEST(PilotWorkerTest, ABurstKeepsTheLatestPilotOfEachSetOfWindows) {
    std::string problem;
    const auto kinds = [&](const char* list) { return *ParseWindowKinds(list, problem); };
    struct Step {
        std::uint64_t id;
        const char* isin;
        const char* windows;
    };
    struct Case {
        const char* name;
        std::vector<Step> queued;  // submitted while the first pilot (A, All) is held in the library call
        std::vector<std::string> sent;                          // the calls made, in order, after A
        std::vector<std::pair<std::uint64_t, std::uint64_t>> replaced;  // id, replaced by
    };
    const Case kCases[] = {
        {"each kind keeps its latest",
         {{2, "Q1", "Vista,FullQuote"}, {3, "C1", "Chart"}, {4, "Q2", "Vista,FullQuote"}, {5, "C2", "Chart"}},
         {"Q2 Vista,FullQuote", "C2 Chart"},
         {{2, 4}, {3, 5}}},
        {"a pilot of fewer windows leaves the wider one waiting, and goes after it",
         {{2, "Q", "Vista,FullQuote"}, {3, "V", "Vista"}},
         {"Q Vista,FullQuote", "V Vista"},
         {}},
        {"a pilot of every window replaces all that wait", {{2, "C", "Chart"}, {3, "N", "News"}, {4, "I", "All"}},
         {"I All"},
         {{2, 4}, {3, 4}}},
        {"a pilot of one kind after one of every window goes after it", {{2, "I", "All"}, {3, "C", "Chart"}},
         {"I All", "C Chart"},
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GatedCall call;
        Outcomes outcomes;
        std::mutex lock;
        std::vector<std::string> calls;
        PilotWorker worker([&](const PilotArguments& a, WindowSet windows) {
            {
                std::lock_guard hold(lock);
                calls.push_back(a.isin + " " + WindowKindsText(windows));
            }
            return call(a);
        });
        worker.Submit(1, Isin("A"), kAllWindows, outcomes.For());
        call.WaitStarted(1);
        for (const Step& step : c.queued) worker.Submit(step.id, Isin(step.isin), kinds(step.windows), outcomes.For());
        for (const auto& [id, by] : c.replaced) {
            const PilotDone done = outcomes.Wait(id);
            EXPECT_EQ(done.outcome, PilotOutcome::Replaced) << id;
            EXPECT_EQ(done.replacedBy, by) << id;
        }
        call.Open();
        for (const Step& step : c.queued) {
            const bool replaced = std::any_of(c.replaced.begin(), c.replaced.end(),
                                              [&](const auto& r) { return r.first == step.id; });
            if (!replaced) {
                EXPECT_EQ(outcomes.Wait(step.id).outcome, PilotOutcome::Sent) << step.id;
            }
        }
        EXPECT_TRUE(worker.Stop(std::chrono::seconds(10)));
        std::vector<std::string> expected = {"A All"};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(calls, expected);
    }
}

TEST(PilotWorkerTest, APilotTakenBackBeforeTheCallIsNeverSent) {
    GatedCall call;
    call.m_code = 100;
    Outcomes outcomes;
    PilotWorker worker([&](const PilotArguments& a, WindowSet) { return call(a); });
    worker.Submit(1, Isin("A"), outcomes.For());
    call.WaitStarted(1);
    worker.Submit(2, Isin("B"), outcomes.For());
    EXPECT_EQ(worker.Withdraw(1), PilotWorker::WithdrawResult::InFlight);
    EXPECT_EQ(worker.Withdraw(2), PilotWorker::WithdrawResult::Withdrawn);
    EXPECT_EQ(outcomes.Wait(2).outcome, PilotOutcome::Withdrawn);
    EXPECT_EQ(worker.Withdraw(2), PilotWorker::WithdrawResult::Unknown);
    call.Open();
    const PilotDone first = outcomes.Wait(1);
    EXPECT_EQ(first.outcome, PilotOutcome::Sent);
    EXPECT_EQ(first.code, 100);  // the library's code comes back as it was
    EXPECT_EQ(worker.Withdraw(1), PilotWorker::WithdrawResult::Unknown);
    EXPECT_TRUE(worker.Stop(std::chrono::seconds(10)));
    EXPECT_EQ(call.Started(), (std::vector<std::string>{"A"}));
}

TEST(PilotWorkerTest, TheFirstTaskRunsBeforeAnyPilot) {
    std::vector<std::string> order;
    std::mutex lock;
    Outcomes outcomes;
    PilotWorker worker([&](const PilotArguments& a, WindowSet) {
        std::lock_guard hold(lock);
        order.push_back("pilot " + a.isin);
        return 0;
    });
    ASSERT_TRUE(worker.RunFirst(
        [&] {
            std::lock_guard hold(lock);
            order.push_back("start");
        },
        std::chrono::seconds(10)));
    worker.Submit(1, Isin("A"), outcomes.For());
    EXPECT_EQ(outcomes.Wait(1).outcome, PilotOutcome::Sent);
    EXPECT_TRUE(worker.Stop(std::chrono::seconds(10)));
    EXPECT_EQ(order, (std::vector<std::string>{"start", "pilot A"}));
}

TEST(PilotWorkerTest, StoppingAnswersWhatWaitsAndTellsOfAStuckCall) {
    GatedCall call;
    Outcomes outcomes;
    auto worker = std::make_unique<PilotWorker>([&](const PilotArguments& a, WindowSet) { return call(a); });
    worker->Submit(1, Isin("A"), outcomes.For());
    call.WaitStarted(1);
    worker->Submit(2, Isin("B"), outcomes.For());
    // The call for A does not return: Stop says so instead of hanging, and answers B.
    EXPECT_FALSE(worker->Stop(std::chrono::milliseconds(200)));
    EXPECT_EQ(outcomes.Wait(2).outcome, PilotOutcome::Stopping);
    worker->Submit(3, Isin("C"), outcomes.For());
    EXPECT_EQ(outcomes.Wait(3).outcome, PilotOutcome::Stopping);
    call.Open();
    EXPECT_EQ(outcomes.Wait(1).outcome, PilotOutcome::Sent);
    EXPECT_TRUE(worker->Stop(std::chrono::seconds(10)));
    worker.reset();
    EXPECT_EQ(call.Started(), (std::vector<std::string>{"A"}));
}

// What the bridge's log and answers say of each code the library returns: every code has its words, and the
// codes of a pilot for chosen window kinds are told apart from each other and from a plain failure.
TEST(DescribeLibraryCode, EveryCodeOfTheLibraryIsNamed) {
    const std::map<int, std::string> codes = {
        {IQXP_OK, "0 (sent)"},
        {IQXP_CONVERSION_FAILED, "1 (a text could not be converted)"},
        {IQXP_NO_DAEMON, "100 (no daemon serves the session)"},
        {IQXP_EMPTY_PATH, "107 (empty daemon path)"},
        {IQXP_UNKNOWN_WINDOW_KIND, "108 (a window kind the library or the daemon does not know)"},
        {IQXP_DAEMON_TOO_OLD, "109 (the daemon serving the session is older than this bridge and cannot pilot chosen "
                              "windows: update QXPilotSt.exe and restart it; nothing was piloted)"},
        {IQXP_REQUEST_REFUSED, "110 (the daemon refused the request: its log says why)"},
        {IQXP_NO_CONFIG_FILE, "-1 (no configuration file)"},
        {4242, "4242"},
    };
    for (const auto& [code, text] : codes) EXPECT_EQ(DescribeLibraryCode(code), text) << code;
}

}  // namespace
}  // namespace qxbridge
