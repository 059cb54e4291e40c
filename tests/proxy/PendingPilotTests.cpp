// The pending value's decisions as tables: hand-over, take, what a pass leaves behind, the withdrawal of a
// closing terminal's value, a successor for an ending thread, giving way and the reconnection requests.
#include "daemon/proxy/PendingPilot.h"
#include "daemon/proxy/ProxyData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

PendingState State(std::uint64_t serial, bool pending, bool resumed = false) {
    PendingState state;
    state.serial = serial;
    state.pending = pending;
    state.resumed = resumed;
    return state;
}

void ExpectState(const PendingState& state, std::uint64_t serial, bool pending, bool resumed) {
    EXPECT_EQ(state.serial, serial);
    EXPECT_EQ(state.pending, pending);
    EXPECT_EQ(state.resumed, resumed);
}

TEST(PendingPilot, AHandOverPostsOnlyWhenNoPassIsDueAndClearsTheResumeForTheNewValue) {
    HandOver first = HandOverValue(State(4, false, true));
    EXPECT_TRUE(first.post);
    ExpectState(first.state, 5, true, false);
    HandOver second = HandOverValue(first.state);
    EXPECT_FALSE(second.post) << "the pilot message already on its way takes the new value";
    ExpectState(second.state, 6, true, false);
    // A value carried to a successor once, then a new one: the new one may be carried too.
    HandOver afterResume = HandOverValue(State(6, true, true));
    ExpectState(afterResume.state, 7, true, false);
    ExpectState(TakeValue(afterResume.state), 7, false, false);
}

TEST(PendingPilot, APassThatDidNotDeliverPutsItsValueBackUnlessALaterOneCame) {
    struct Case {
        const char* name;
        PassEnd end;
        PendingState state;  // after the pass, which took serial 3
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
        PendingState after = AfterPass(c.state, 3, c.end);
        EXPECT_EQ(after.pending, c.pendingAfter);
        EXPECT_EQ(after.serial, c.state.serial);
    }
    // Put back, the value may be carried to a successor even if an earlier value was.
    ExpectState(AfterPass(State(3, false, false), 3, PassEnd::Failed), 3, true, false);
}

TEST(PendingPilot, AWithdrawalTakesOnlyTheFailedPassesOwnValue) {
    ExpectState(Withdraw(State(3, true), 3), 3, false, false);
    ExpectState(Withdraw(State(4, true), 3), 4, true, false);   // handed over after the closing: kept
    ExpectState(Withdraw(State(3, false), 3), 3, false, false);
}

TEST(PendingPilot, AnEndingThreadAsksForASuccessorOncePerPendingValue) {
    struct Case {
        PendingState state;
        bool mayResume;
        bool ask;
    };
    const Case cases[] = {
        {State(1, true, false), true, true},  {State(1, true, true), true, false},
        {State(1, false, false), true, false}, {State(1, true, false), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state.pending) + std::to_string(c.state.resumed) + std::to_string(c.mayResume));
        Resume resume = ResumeOnEnd(c.state, c.mayResume);
        EXPECT_EQ(resume.ask, c.ask);
        EXPECT_EQ(resume.state.resumed, c.state.resumed || c.ask);
        EXPECT_EQ(resume.state.pending, c.state.pending);
    }
    // The same value twice: once only. A new value in between: twice.
    Resume first = ResumeOnEnd(State(1, true), true);
    EXPECT_FALSE(ResumeOnEnd(AfterPass(TakeValue(first.state), 1, PassEnd::Failed), true).ask);
    EXPECT_TRUE(ResumeOnEnd(HandOverValue(first.state).state, true).ask);
}

TEST(PendingPilot, APassGivesWayOnlyWhenAllowedAndADifferentValueIsPending) {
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
        EXPECT_EQ(GivesWay(c.allowed, State(2, c.pending), c.pendingValue, "V"), c.givesWay);
    }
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
