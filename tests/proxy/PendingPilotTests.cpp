// The pending value's decisions as tables: hand-over, take, what a pass leaves behind, the withdrawal of a
// closing terminal's value, a successor for an ending thread, giving way and the reconnection requests.
#include "daemon/proxy/PendingPilot.h"
#include "daemon/proxy/ProxyData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>
#include <thread>

namespace {

constexpr std::uint32_t kVista = 1u << 1, kFullQuote = 1u << 2, kNews = 1u << 5, kChart = 1u << 6;

// Every kind's slot holding the same value, as a plain pilot request leaves it.
PendingPilots State(std::uint64_t serial, bool pending, bool resumed = false, const std::string& value = "V") {
    PendingPilots state;
    state.lastSerial = serial;
    for (PendingSlot& slot : state.slots) slot = PendingSlot{serial, pending, resumed, value};
    return state;
}

void ExpectState(const PendingPilots& state, std::uint64_t serial, bool pending, bool resumed) {
    for (std::size_t i = 0; i < kPendingSlots; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        EXPECT_EQ(state.slots[i].serial, serial);
        EXPECT_EQ(state.slots[i].pending, pending);
        EXPECT_EQ(state.slots[i].resumed, resumed);
    }
}

// The pending slots as "<slot>=<value>" texts, in slot order.
std::vector<std::string> PendingSlots(const PendingPilots& state) {
    std::vector<std::string> slots;
    for (std::size_t i = 0; i < kPendingSlots; ++i) {
        if (state.slots[i].pending) slots.push_back(std::to_string(i) + "=" + state.slots[i].value);
    }
    return slots;
}

TEST(PendingPilot, AHandOverPostsOnlyWhenNoPassIsDueAndClearsTheResumeForTheNewValue) {
    HandOver first = HandOverValue(State(4, false, true), kEverySlot, "A");
    EXPECT_TRUE(first.post);
    ExpectState(first.state, 5, true, false);
    HandOver second = HandOverValue(first.state, kEverySlot, "B");
    EXPECT_FALSE(second.post) << "the pilot message already on its way takes the new value";
    ExpectState(second.state, 6, true, false);
    EXPECT_EQ(second.replaced, std::vector<std::string>{"A"});
    // A value carried to a successor once, then a new one: the new one may be carried too.
    HandOver afterResume = HandOverValue(State(6, true, true), kEverySlot, "C");
    ExpectState(afterResume.state, 7, true, false);
    ExpectState(TakeValues(afterResume.state).state, 7, false, false);
}

// The later request wins, kind by kind; a request for every kind writes every slot, the nameless kinds' (0) too.
TEST(PendingPilot, EachKindKeepsTheLatestValueMeantForIt) {
    struct Step {
        std::uint32_t kinds;  // WindowKinds bits
        const char* value;
        bool post;
        std::vector<std::string> replaced;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> pending;
    };
    const std::vector<std::string> none;
    const Case cases[] = {
        {"All, then Chart: the chart's value for charts only",
         {{1, "A", true, none}, {kChart, "C", false, none}},
         {"0=A", "1=A", "2=A", "3=A", "4=A", "5=A", "6=C"}},
        {"Chart, then All: All everywhere",
         {{kChart, "C", true, none}, {1, "A", false, {"C"}}},
         {"0=A", "1=A", "2=A", "3=A", "4=A", "5=A", "6=A"}},
        {"a quote and a chart in one burst: both kept, one post",
         {{kVista | kFullQuote, "Q", true, none}, {kChart, "C", false, none}},
         {"1=Q", "2=Q", "6=C"}},
        {"two charts: the later one",
         {{kChart, "C1", true, none}, {kChart, "C2", false, {"C1"}}},
         {"6=C2"}},
        {"a quote for Vista only after one for Vista and FullQuote: the first is kept for FullQuote",
         {{kVista | kFullQuote, "Q1", true, none}, {kVista, "Q2", false, none}},
         {"1=Q2", "2=Q1"}},
        {"the same value again: nothing replaced",
         {{kNews, "N", true, none}, {kNews, "N", false, none}},
         {"5=N"}},
        {"All named with other kinds is All",
         {{1 | kChart, "A", true, none}},
         {"0=A", "1=A", "2=A", "3=A", "4=A", "5=A", "6=A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingPilots state;
        for (const Step& step : c.steps) {
            HandOver handOver = HandOverValue(state, SlotsOfWindowKinds(step.kinds), step.value);
            EXPECT_EQ(handOver.post, step.post) << step.value;
            EXPECT_EQ(handOver.replaced, step.replaced) << step.value;
            state = handOver.state;
        }
        EXPECT_EQ(PendingSlots(state), c.pending);
        // A pass takes them all at once, each for its kind.
        Taken taken = TakeValues(state);
        EXPECT_FALSE(taken.state.anyPending());
        for (std::size_t i = 0; i < kPendingSlots; ++i) {
            EXPECT_EQ(taken.values[i].carried, state.slots[i].pending) << i;
            if (taken.values[i].carried) {
                EXPECT_EQ(taken.values[i].value, state.slots[i].value) << i;
            }
        }
    }
}

TEST(PendingPilot, AWindowTakesItsOwnKindsValueAndNamelessKindsOnlyAValueForEveryKind) {
    PendingPilots state = HandOverValue({}, SlotsOfWindowKinds(kChart), "C").state;
    PassValues chartOnly = TakeValues(state).values;
    PassValues everyKind = ValueForEveryKind("A");
    everyKind[6] = CarriedValue{true, 2, "C"};
    struct Case {
        long kind;
        const char* chartOnly;  // null: no value
        const char* everyKind;
    };
    const Case cases[] = {{6, "C", "C"}, {1, nullptr, "A"}, {5, nullptr, "A"},
                          {0, nullptr, "A"}, {9, nullptr, "A"}, {-3, nullptr, "A"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const CarriedValue* one = ValueForWindowKind(chartOnly, c.kind);
        const CarriedValue* all = ValueForWindowKind(everyKind, c.kind);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(all->value, c.everyKind);
        if (c.chartOnly) {
            ASSERT_NE(one, nullptr);
            EXPECT_EQ(one->value, c.chartOnly);
        } else {
            EXPECT_EQ(one, nullptr);
        }
    }
    EXPECT_EQ(CarriedValues(everyKind), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(SlotsOfWindowKinds(kVista | kChart), (1u << 1) | (1u << 6));
    EXPECT_EQ(SlotsOfWindowKinds(1), kEverySlot);
}

TEST(PendingPilot, APassThatDidNotDeliverPutsItsValueBackUnlessALaterOneCame) {
    struct Case {
        const char* name;
        PassEnd end;
        PendingPilots state;  // after the pass, which took serial 3
        bool pendingAfter;
    };
    const Case cases[] = {
        {"delivered", PassEnd::Delivered, State(3, false), false},
        {"gave way (a later value is pending)", PassEnd::GaveWay, State(4, true), true},
        {"terminal without server connection: not retried", PassEnd::NotConnected, State(3, false), false},
        {"link let go of", PassEnd::LinkLetGo, State(3, false), true},
        {"failed", PassEnd::Failed, State(3, false), true},
        {"left by an exception", PassEnd::Threw, State(3, false), true},
        {"failed, a later value pending", PassEnd::Failed, State(4, true), true},
        {"failed, a later value already taken", PassEnd::Failed, State(4, false), false},
        {"failed, the value handed over again meanwhile", PassEnd::Threw, State(4, true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingPilots after = AfterPass(c.state, ValueForEveryKind("V", 3), c.end);
        for (const PendingSlot& slot : after.slots) {
            EXPECT_EQ(slot.pending, c.pendingAfter);
            EXPECT_EQ(slot.serial, c.state.slots[0].serial);
        }
    }
    // Put back, the value may be carried to a successor even if an earlier value was.
    ExpectState(AfterPass(State(3, false, false), ValueForEveryKind("V", 3), PassEnd::Failed), 3, true, false);
}

// A pass carried a quote (Vista) and a chart; a later chart came while it ran. Whatever the pass did not deliver
// is pending again for its kind; the later chart stays.
TEST(PendingPilot, APassPutsBackEachKindsValueUnlessALaterOneCameForThatKind) {
    PendingPilots state = HandOverValue({}, SlotsOfWindowKinds(kVista), "Q").state;
    state = HandOverValue(state, SlotsOfWindowKinds(kChart), "C1").state;
    Taken taken = TakeValues(state);
    HandOver later = HandOverValue(taken.state, SlotsOfWindowKinds(kChart), "C2");
    EXPECT_TRUE(later.post) << "nothing was pending: the pass on its way does not take the later chart";
    struct Case {
        PassEnd end;
        std::vector<std::string> pending;
    };
    const Case cases[] = {
        {PassEnd::Delivered, {"6=C2"}},     {PassEnd::NotConnected, {"6=C2"}}, {PassEnd::GaveWay, {"1=Q", "6=C2"}},
        {PassEnd::LinkLetGo, {"1=Q", "6=C2"}}, {PassEnd::Failed, {"1=Q", "6=C2"}},  {PassEnd::Threw, {"1=Q", "6=C2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        EXPECT_EQ(PendingSlots(AfterPass(later.state, taken.values, c.end)), c.pending);
    }
    // The chart C1 was replaced for every kind it was carried for, the quote for none.
    EXPECT_EQ(SupersededValues(later.state, taken.values), std::vector<std::string>{"C1"});
}

TEST(PendingPilot, AWithdrawalTakesOnlyTheFailedPassesOwnValue) {
    const PassValues taken = ValueForEveryKind("V", 3);
    Withdrawal own = Withdraw(State(3, true), taken);
    ExpectState(own.state, 3, false, false);
    EXPECT_EQ(own.withdrawn, std::vector<std::string>{"V"});
    Withdrawal later = Withdraw(State(4, true, false, "W"), taken);  // handed over after the closing: kept
    ExpectState(later.state, 4, true, false);
    EXPECT_TRUE(later.withdrawn.empty());
    Withdrawal taken2 = Withdraw(State(3, false), taken);
    ExpectState(taken2.state, 3, false, false);
    EXPECT_TRUE(taken2.withdrawn.empty());
    // Per kind: the quote is withdrawn, the chart handed over after the failure is kept.
    PendingPilots state = HandOverValue({}, SlotsOfWindowKinds(kVista), "Q").state;
    state = HandOverValue(state, SlotsOfWindowKinds(kChart), "C1").state;
    Taken pass = TakeValues(state);
    PendingPilots putBack = AfterPass(HandOverValue(pass.state, SlotsOfWindowKinds(kChart), "C2").state, pass.values,
                                      PassEnd::Failed);
    Withdrawal mixed = Withdraw(putBack, pass.values);
    EXPECT_EQ(PendingSlots(mixed.state), std::vector<std::string>{"6=C2"});
    EXPECT_EQ(mixed.withdrawn, std::vector<std::string>{"Q"});
}

TEST(PendingPilot, AnEndingThreadAsksForASuccessorOncePerPendingValue) {
    struct Case {
        PendingPilots state;
        bool mayResume;
        bool ask;
    };
    const Case cases[] = {
        {State(1, true, false), true, true},  {State(1, true, true), true, false},
        {State(1, false, false), true, false}, {State(1, true, false), false, false},
    };
    for (const Case& c : cases) {
        const PendingSlot& slot = c.state.slots[0];
        SCOPED_TRACE(std::to_string(slot.pending) + std::to_string(slot.resumed) + std::to_string(c.mayResume));
        Resume resume = ResumeOnEnd(c.state, c.mayResume);
        EXPECT_EQ(resume.ask, c.ask);
        ExpectState(resume.state, 1, slot.pending, slot.resumed || c.ask);
    }
    // The same value twice: once only. A new value in between: twice.
    Resume first = ResumeOnEnd(State(1, true), true);
    EXPECT_FALSE(ResumeOnEnd(AfterPass(TakeValues(first.state).state, ValueForEveryKind("V", 1), PassEnd::Failed), true)
                     .ask);
    EXPECT_TRUE(ResumeOnEnd(HandOverValue(first.state, kEverySlot, "W").state, true).ask);
    // A value for one more kind, the others already carried once: asked again, and then every value is marked.
    Resume again = ResumeOnEnd(HandOverValue(first.state, SlotsOfWindowKinds(kChart), "C").state, true);
    EXPECT_TRUE(again.ask);
    for (const PendingSlot& s : again.state.slots) EXPECT_TRUE(s.resumed);
}

TEST(PendingPilot, APassGivesWayOnlyWhenAllowedAndADifferentValueIsPendingForOneOfItsKinds) {
    struct Case {
        bool allowed;
        bool pending;
        const char* pendingValue;
        bool givesWay;
    };
    const Case cases[] = {
        {true, false, "V", false}, {true, true, "V", false}, {true, true, "W", true},
        {false, false, "V", false}, {false, true, "V", false}, {false, true, "W", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.allowed) + std::to_string(c.pending) + c.pendingValue);
        EXPECT_EQ(GivesWay(c.allowed, State(2, c.pending, false, c.pendingValue), ValueForEveryKind("V", 1)),
                  c.givesWay);
    }
    // A pass with a quote only: a chart pending does not stop it (its own message follows), a later quote does.
    PassValues quote = TakeValues(HandOverValue({}, SlotsOfWindowKinds(kVista), "Q").state).values;
    EXPECT_FALSE(GivesWay(true, HandOverValue({}, SlotsOfWindowKinds(kChart), "C").state, quote));
    EXPECT_TRUE(GivesWay(true, HandOverValue({}, SlotsOfWindowKinds(kVista), "Q2").state, quote));
    EXPECT_FALSE(GivesWay(true, HandOverValue({}, SlotsOfWindowKinds(kVista), "Q").state, quote));
    // A pass for every kind: a chart pending stops it, yet its value still goes to the other kinds.
    PassValues every = ValueForEveryKind("A", 1);
    PendingPilots chart = HandOverValue(State(1, false, false, "A"), SlotsOfWindowKinds(kChart), "C").state;
    EXPECT_TRUE(GivesWay(true, chart, every));
    EXPECT_TRUE(SupersededValues(chart, every).empty());
    EXPECT_EQ(PendingSlots(AfterPass(chart, every, PassEnd::GaveWay)).size(), kPendingSlots);
}

TEST(PendingPilot, AReconnectionRequestIsActedOnOnlyForTheLastPassOfAThreadNotToldToStop) {
    struct Case {
        const char* name;
        bool stopping;
        std::uint32_t failedPass;
        std::uint32_t lastPass;
        std::int32_t reconnections;
        ReconnectAction action;
    };
    const Case cases[] = {
        {"the last pass failed", false, 3, 3, 1, ReconnectAction::Reconnect},
        {"at the limit", false, 3, 3, 5, ReconnectAction::Reconnect},
        {"past the limit", false, 3, 3, 6, ReconnectAction::Refuse},
        {"a pass ran since", false, 3, 4, 1, ReconnectAction::IgnoreStale},
        {"told to stop", true, 3, 3, 1, ReconnectAction::IgnoreStopping},
        {"told to stop, past the limit", true, 3, 3, 6, ReconnectAction::IgnoreStopping},
        {"told to stop, a pass ran since", true, 3, 4, 1, ReconnectAction::IgnoreStopping},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecideReconnect(c.stopping, c.failedPass, c.lastPass, c.reconnections, 5), c.action);
    }
}

// The terminal server is read as it was written: never one request's address with another's port.
TEST(ProxyData, TheTerminalServerIsWrittenAndReadWhole) {
    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!reading) std::this_thread::yield();
        for (int i = 0; i < 200000; ++i) theProxyData.setTerminalServer(i % 2 ? "10.0.0.1" : "", i % 2 ? 7001 : 0);
        done = true;
    });
    long torn = 0;
    long reads = 0;
    reading = true;
    while (!done) {
        const QXProxyData::TerminalServer server = theProxyData.terminalServer();
        ++reads;
        if (server.address.empty() != (server.port == 0)) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    theProxyData.setTerminalServer("", 0);
}

}  // namespace
