// Pilots for chosen window kinds, through the client library and the daemon, against the terminal simulator: each
// request reaches only the windows of its kinds, a burst mixing kinds leaves each kind's latest value in its
// windows in one more pass, and the log names the groups and kinds each value reached.
#include "tests/chain/ChainFixture.h"

#include <functional>

using namespace qxtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

class WindowKindsTest : public ChainSessionTest {
protected:
    void TearDown() override {
        // A call still held would keep the terminal, and the daemon behind it, from ending.
        if (simulator.running()) simulator.release();
        ChainSessionTest::TearDown();
    }

    std::vector<std::string> GroupLines() { return LogLinesStartingWith(logDir.path(), {"Value ["}); }
    std::size_t Count(const std::string& text) { return CountLogText(logDir.path(), text); }

    // The first pass, for a quote, is held in its Pilot call while `burst` is sent; then everything goes on and the
    // daemon is stopped behind the passes asked for.
    void RunBurst(const std::function<void()>& burst) {
        Prepare({"--group", "Desk=Vista,Chart,News", "--hang", "IVistaWindow.Pilot@1"},
                {{"Desk", "Vista"}, {"Desk", "Chart"}, {"Desk", "News"}});
        PilotWindows("Vista", SymbolInstrument("Q0"));
        ASSERT_TRUE(WaitForJournalCall(journal, "Velo.Hang", 1, std::chrono::seconds(60)))
            << "the first pass was not held";
        burst();
        ASSERT_TRUE(simulator.release());
        ASSERT_EQ(client.StopDaemon(), 0);
        EXPECT_EQ(daemon.process().wait(std::chrono::seconds(30)), 0u);
        // The held pass and one more: no pass for a value that a later one of its kind replaced.
        EXPECT_EQ(JournalCalls(journal, "IGroup.Activate").size(), 2u);
        EXPECT_EQ(Count("Piloting pass with [Q0.L] stopped: a later value is pending"), 1u);
    }
};

// Group Desk holds a Vista, a Chart and a News window; module Desk follows those kinds and OrderBook, which the
// group lacks. Group Wall (a Vista and a Chart window) is followed by a module registered for All. Each request is
// waited for in the journal before the next one, so the calls of each are told apart; a request that reaches no
// window is followed by one that does, behind it on the same proxy thread.
TEST_F(WindowKindsTest, EachRequestReachesOnlyTheWindowsOfItsKinds) {
    Prepare({"--group", "Desk=Vista,Chart,News", "--group", "Wall=Vista,Chart"},
            {{"Desk", "Vista"}, {"Desk", "Chart"}, {"Desk", "News"}, {"Desk", "OrderBook"}, {"Wall", "All"}});
    struct Case {
        const char* kinds;  // null: a plain pilot request (PilotQuodrix)
        const char* symbol;
        std::vector<std::string> calls;
        std::vector<std::string> groups;  // the "Value [...] sent to group" lines
    };
    const Case cases[] = {
        {"Vista", "V1",
         {"IVistaWindow.Pilot G1W1 V1.L", "IVistaWindow.Pilot G2W1 V1.L"},
         {"Value [V1.L] sent to group [Desk] (name of 4 bytes), window kinds [Vista]",
          "Value [V1.L] sent to group [Wall] (name of 4 bytes), window kinds [Vista]"}},
        {"Chart", "C1",
         {"IChartWindow.Pilot G1W2 C1.L", "IChartWindow.Pilot G2W2 C1.L"},
         {"Value [C1.L] sent to group [Desk] (name of 4 bytes), window kinds [Chart]",
          "Value [C1.L] sent to group [Wall] (name of 4 bytes), window kinds [Chart]"}},
        {"news", "N1", {"INewsWindow.Pilot G1W3 () N1.L"},
         {"Value [N1.L] sent to group [Desk] (name of 4 bytes), window kinds [News]"}},
        // No module follows FullQuote with a window of that kind: nothing moves, nothing is created.
        {"FullQuote", "F1", {}, {}},
        {"Vista, News", "VN",
         {"IVistaWindow.Pilot G1W1 VN.L", "INewsWindow.Pilot G1W3 () VN.L", "IVistaWindow.Pilot G2W1 VN.L"},
         {"Value [VN.L] sent to group [Desk] (name of 4 bytes), window kinds [Vista,News]",
          "Value [VN.L] sent to group [Wall] (name of 4 bytes), window kinds [Vista]"}},
        // The order book window Desk lacks is created now, for the order book's value, and only now.
        {"OrderBook", "O1", {"IOrderBookWindow.Pilot G1W4 O1.L"},
         {"Value [O1.L] sent to group [Desk] (name of 4 bytes), window kinds [OrderBook]"}},
        {"All", "A1",
         {"IVistaWindow.Pilot G1W1 A1.L", "IChartWindow.Pilot G1W2 A1.L", "INewsWindow.Pilot G1W3 () A1.L",
          "IOrderBookWindow.Pilot G1W4 A1.L", "IVistaWindow.Pilot G2W1 A1.L", "IChartWindow.Pilot G2W2 A1.L"},
         {"Value [A1.L] sent to group [Desk] (name of 4 bytes), window kinds [Vista,OrderBook,News,Chart]",
          "Value [A1.L] sent to group [Wall] (name of 4 bytes), window kinds [Vista,Chart]"}},
        // A plain pilot request: every kind, as always.
        {nullptr, "P1",
         {"IVistaWindow.Pilot G1W1 P1.L", "IChartWindow.Pilot G1W2 P1.L", "INewsWindow.Pilot G1W3 () P1.L",
          "IOrderBookWindow.Pilot G1W4 P1.L", "IVistaWindow.Pilot G2W1 P1.L", "IChartWindow.Pilot G2W2 P1.L"},
         {"Value [P1.L] sent to group [Desk] (name of 4 bytes), window kinds [Vista,OrderBook,News,Chart]",
          "Value [P1.L] sent to group [Wall] (name of 4 bytes), window kinds [Vista,Chart]"}},
    };
    std::vector<std::string> calls;
    std::vector<std::string> groups;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds ? c.kinds : "PilotQuodrix");
        if (c.kinds != nullptr) {
            PilotWindows(c.kinds, SymbolInstrument(c.symbol));
        } else {
            Pilot(SymbolInstrument(c.symbol));
        }
        calls.insert(calls.end(), c.calls.begin(), c.calls.end());
        groups.insert(groups.end(), c.groups.begin(), c.groups.end());
        if (c.calls.empty()) continue;
        ASSERT_TRUE(WaitForPilotCount(journal, calls.size()));
        EXPECT_THAT(PilotCalls(journal), ElementsAreArray(calls));
        // A group's line follows its windows' Pilot calls: the journal can show the last call first.
        ASSERT_TRUE(WaitUntil([&] { return GroupLines().size() >= groups.size(); }, std::chrono::seconds(20)))
            << "the pass did not name the groups it reached";
        EXPECT_THAT(GroupLines(), ElementsAreArray(groups));
    }
    EXPECT_EQ(Count("Piloting Quodrix with [F1.L]"), 1u) << "the request that reached no window had its pass";
    // One window created in all: the order book, for the order book's request.
    EXPECT_THAT(CallFields(journal, "IWindows.Add", {"kind"}), ElementsAre("kind=3"));
    EXPECT_THAT(JournalCalls(journal, "IGroups.Add"), IsEmpty());
    // Each value sent once, to the windows its kinds name, and the per-window line for each.
    EXPECT_EQ(Count("Value sent to quodrix : [VN.L]"), 3u);
    EXPECT_EQ(Count("Window kinds are not told apart yet: the value goes to every registered kind"), 0u);
}

TEST_F(WindowKindsTest, ABurstMixingKindsLeavesEachKindsLatestValueInItsWindowsInOneMorePass) {
    RunBurst([this] {
        PilotWindows("Chart", SymbolInstrument("C1"));
        PilotWindows("Vista", SymbolInstrument("Q1"));
        PilotWindows("Chart", SymbolInstrument("C2"));
        PilotWindows("News", SymbolInstrument("N1"));
        PilotWindows("Vista", SymbolInstrument("Q2"));
    });
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 Q0.L", "IVistaWindow.Pilot G1W1 Q2.L",
                                                 "IChartWindow.Pilot G1W2 C2.L", "INewsWindow.Pilot G1W3 () N1.L"));
    EXPECT_THAT(GroupLines(), ElementsAre("Value [Q0.L] sent to group [Desk] (name of 4 bytes), window kinds [Vista]",
                                          "Value [Q2.L] sent to group [Desk] (name of 4 bytes), window kinds [Vista]",
                                          "Value [N1.L] sent to group [Desk] (name of 4 bytes), window kinds [News]",
                                          "Value [C2.L] sent to group [Desk] (name of 4 bytes), window kinds [Chart]"));
    EXPECT_EQ(Count("Pending value [C1.L] replaced by [C2.L] before it was sent to Quodrix"), 1u);
    EXPECT_EQ(Count("Pending value [Q1.L] replaced by [Q2.L] before it was sent to Quodrix"), 1u);
}

// A request for every kind, then one for charts: the chart's value for the chart, the other for the rest.
TEST_F(WindowKindsTest, AChartAfterAValueForEveryKindWinsForTheChartOnly) {
    RunBurst([this] {
        Pilot(SymbolInstrument("A"));
        PilotWindows("Chart", SymbolInstrument("C"));
    });
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 Q0.L", "IVistaWindow.Pilot G1W1 A.L",
                                                 "IChartWindow.Pilot G1W2 C.L", "INewsWindow.Pilot G1W3 () A.L"));
    EXPECT_THAT(GroupLines(),
                ElementsAre("Value [Q0.L] sent to group [Desk] (name of 4 bytes), window kinds [Vista]",
                            "Value [A.L] sent to group [Desk] (name of 4 bytes), window kinds [Vista,News]",
                            "Value [C.L] sent to group [Desk] (name of 4 bytes), window kinds [Chart]"));
    EXPECT_EQ(Count("Pending value [A.L] replaced by [C.L] before it was sent to Quodrix"), 0u);
}

// A chart, then a request for every kind: the later value everywhere, the chart's never sent.
TEST_F(WindowKindsTest, AValueForEveryKindAfterAChartWinsEverywhere) {
    RunBurst([this] {
        PilotWindows("Chart", SymbolInstrument("C"));
        Pilot(SymbolInstrument("A"));
    });
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 Q0.L", "IVistaWindow.Pilot G1W1 A.L",
                                                 "IChartWindow.Pilot G1W2 A.L", "INewsWindow.Pilot G1W3 () A.L"));
    EXPECT_EQ(Count("Pending value [C.L] replaced by [A.L] before it was sent to Quodrix"), 1u);
    EXPECT_EQ(Count("Value sent to quodrix : [C.L]"), 0u);
}

}  // namespace
