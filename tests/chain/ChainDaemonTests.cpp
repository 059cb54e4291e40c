// The whole chain: client library, daemon, proxy thread, terminal link, piloting pass and the terminal
// simulator, asserted on the simulator's journal and the daemon's log.
#include "tests/chain/ChainFixture.h"
#include "tests/support/ProxyLogLines.h"

#include "common/QXRequests.h"

using namespace qxtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Builds the daemon log line for one value sent to a window. It must match a whole log line
// exactly, because CountLogText and WaitForLogCount compare entire lines. The tests below show one
// such line for each window Pilot that succeeds: two for two windows, and two when the middle one
// of three fails.
std::string SentLine(const std::string& value) { return "Value sent to quodrix : [" + value + "]"; }

// Log line for a pass that fails as a whole. In these tests it is followed by kRpcError, and the
// thread then connects again.
std::string PassFailureLine(const std::string& value, HRESULT hr) {
    return "Piloting Quodrix by Symbol (" + value + "): a COM Exception occured (" + ComErrorText(hr) + ")";
}

// Log line for a single window's Pilot that fails while the pass goes on to the next window. It is
// kept character for character, since the match is on the whole line.
std::string WindowFailureLine(const std::string& value, HRESULT hr) {
    return "Piloting Quodrix by Symbol (" + value + "): a COM Exception occured while pilotinga service (" +
           ComErrorText(hr) + "), continuing to pilot other services";
}

// The journal's calls that shape a pass, in order.
std::vector<std::string> PassCalls(const std::string& journal) {
    // Keeps only group creation, group activation, window creation and the Pilot calls, in journal
    // order, so a test can assert that every creation comes before any Pilot. The size check keeps
    // compare from starting before the first character of a short call name.
    std::vector<std::string> calls;
    for (const JournalEntry& entry : ReadJournal(journal)) {
        const std::string& c = entry.call;
        if (c == "IGroups.Add" || c == "IGroup.Activate" || c == "IWindows.Add" ||
            (c.size() > 6 && c.compare(c.size() - 6, 6, ".Pilot") == 0))
            calls.push_back(c);
    }
    return calls;
}

using ChainTest = ChainSessionTest;

// The simulator already holds group Desk with one FullQuote window, so every value lands on G1W1
// and nothing is created. Each pilot waits for its journal entry before the next is sent;
// otherwise a later request could replace a still-pending value (see the six-request test) and
// fewer Pilot calls would appear.
TEST_F(ChainTest, StartThenPilotAttachesAndEveryKeyTypeReachesTheWindow) {
    Prepare({"--group", "Desk=FullQuote"}, {{"Desk", "FullQuote"}});
    const std::vector<std::pair<ClientLibrary::Instrument, std::string>> pilots = {
        {IsinInstrument(), "ISIN=FR0000120271.PA"},
        {IsinCurrencyInstrument(), "ISINC=FR0000120271EUR.PA"},
        {KtvidInstrument(), "KTV=004000501000ENI"},
        {SymbolInstrument(), "VOD.L"},
        {LongValueInstrument(), LongValue()},
    };
    std::vector<std::string> expected;
    for (const auto& [instrument, value] : pilots) {
        Pilot(instrument);
        expected.push_back("IFullQuoteWindow.Pilot G1W1 " + value);
        ASSERT_TRUE(WaitForPilotCount(journal, expected.size())) << value;
    }
    EXPECT_EQ(PilotCalls(journal), expected);
    // "LONG" (4) plus the 296-character extension from the configuration's Place=70 section gives
    // 300.
    EXPECT_EQ(LongValue().size(), 300u);

    // Attached to the running terminal: no launch, one connection.
    EXPECT_EQ(CountLogText(logDir.path(), kStartReceived), 1u);
    EXPECT_EQ(CountLogText(logDir.path(), " forceStart value is 1"), 1u);
    // No IConnection.Init means no terminal was launched. One CreateInstance and one Advise across
    // five pilots mean one connection was reused by all of them.
    EXPECT_THAT(JournalCalls(journal, "IConnection.Init"), IsEmpty());
    EXPECT_EQ(JournalCalls(journal, "IClassFactory.CreateInstance").size(), 1u);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Advise").size(), 1u);
    ASSERT_TRUE(WaitForLogCount(logDir.path(), SentLine("VOD.L"), 1));
}

// No --group is given, so Desk is missing. Within one pass it is added as G1 and activated, and
// both windows are added before either is piloted. The kinds 1 and 6 are tied to Vista and Chart
// only by the Pilot calls that land on G1W1 and G1W2.
TEST_F(ChainTest, MissingGroupOfVistaAndChartIsCreatedAndBothNewWindowsPilotedInTheSamePass) {
    Prepare({}, {{"Desk", "Vista"}, {"Desk", "Chart"}});
    Pilot(SymbolInstrument());
    ASSERT_TRUE(WaitForPilotCount(journal, 2));

    EXPECT_THAT(CallFields(journal, "IGroups.Add", {"name", "flags", "key", "hr"}),
                ElementsAre("name=Desk flags=0 key=G1 hr=0x00000000"));
    EXPECT_THAT(CallFields(journal, "IWindows.Add", {"group", "kind", "settings", "key", "hr"}),
                ElementsAre("group=G1 kind=1 settings=1x2:INT:1,BSTR:Piloted key=G1W1 hr=0x00000000",
                            "group=G1 kind=6 settings=1x2:INT:1,BSTR:Piloted key=G1W2 hr=0x00000000"));
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 VOD.L", "IChartWindow.Pilot G1W2 VOD.L"));
    EXPECT_THAT(PassCalls(journal), ElementsAre("IGroups.Add", "IGroup.Activate", "IWindows.Add", "IWindows.Add",
                                                "IVistaWindow.Pilot", "IChartWindow.Pilot"));
    // Two sent lines, one per window piloted.
    EXPECT_TRUE(WaitForLogCount(logDir.path(), SentLine("VOD.L"), 2));
}

// Only Mixed is activated, and nothing is added. Its News window appears once with an empty topic,
// shown as "()", even though both the News and the All modules match it. The other three windows
// follow in group order.
TEST_F(ChainTest, AllWindowsModulesCreateNothingAndPilotEveryWindowNewsWithTheEmptyTextFirst) {
    // Ghost has no group; Mixed (All and News) comes after it in byte order.
    Prepare({"--group", "Mixed=Chart,News,TimeSales,FullQuote"}, {{"Ghost", "All"}, {"Mixed", "News"}, {"Mixed", "All"}});
    Pilot(SymbolInstrument());
    ASSERT_TRUE(WaitForPilotCount(journal, 4));

    EXPECT_THAT(PilotCalls(journal),
                ElementsAre("IChartWindow.Pilot G1W1 VOD.L", "INewsWindow.Pilot G1W2 () VOD.L",
                            "ITimeSalesWindow.Pilot G1W3 VOD.L", "IFullQuoteWindow.Pilot G1W4 VOD.L"));
    EXPECT_THAT(JournalCalls(journal, "IGroups.Add"), IsEmpty());
    EXPECT_THAT(JournalCalls(journal, "IWindows.Add"), IsEmpty());
    EXPECT_THAT(CallFields(journal, "IGroup.Activate", {"group", "name"}), ElementsAre("group=G1 name=Mixed"));
}

// Both OrderBook windows of Books are piloted, G1W1 before G1W2. The name Twice yields groups G2
// and G3. Only G3 is activated and piloted, and G2 is never touched.
TEST_F(ChainTest, WindowsOfTheKindArePilotedInListOrderAndTheLaterGroupOfTheNameWins) {
    Prepare({"--group", "Books=OrderBook,OrderBook", "--group", "Twice=Vista", "--group", "Twice=Vista"},
            {{"Books", "OrderBook"}, {"Twice", "Vista"}});
    Pilot(SymbolInstrument());
    ASSERT_TRUE(WaitForPilotCount(journal, 3));

    EXPECT_THAT(PilotCalls(journal), ElementsAre("IOrderBookWindow.Pilot G1W1 VOD.L", "IOrderBookWindow.Pilot G1W2 VOD.L",
                                                 "IVistaWindow.Pilot G3W1 VOD.L"));
    EXPECT_THAT(CallFields(journal, "IGroup.Activate", {"group"}), ElementsAre("group=G1", "group=G3"));
    EXPECT_THAT(JournalCalls(journal, "IGroups.Add"), IsEmpty());
    EXPECT_THAT(JournalCalls(journal, "IWindows.Add"), IsEmpty());
}

// 0x80004005 is E_FAIL. The failing Pilot is still journaled, with its hr. The log shows no RPC
// Error line, so a failing window does not cause a reconnect.
TEST_F(ChainTest, OneWindowsPilotFailingIsLoggedAndTheNextWindowStillPiloted) {
    Prepare({"--group", "Desk=Vista,Vista,Vista", "--fail", "IVistaWindow.Pilot:G1W2=0x80004005"}, {{"Desk", "Vista"}});
    Pilot(SymbolInstrument());
    ASSERT_TRUE(WaitForPilotCount(journal, 3));
    // The second sent line is awaited before the log is read, so that the assertion sees the
    // complete sequence.
    ASSERT_TRUE(WaitForLogCount(logDir.path(), SentLine("VOD.L"), 2));

    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 VOD.L",
                                                 "IVistaWindow.Pilot G1W2 VOD.L hr=0x80004005",
                                                 "IVistaWindow.Pilot G1W3 VOD.L"));
    EXPECT_THAT(LogLinesStartingWith(logDir.path(), {"Piloting Quodrix by Symbol", "Value sent", "RPC Error"}),
                ElementsAre(SentLine("VOD.L"), WindowFailureLine("VOD.L", E_FAIL), SentLine("VOD.L")));
}

// "@1" makes only the first IWindows.Add fail, as the first hr below shows. The failed pass
// reconnects and pilots again from the start. Alpha's G1W1 is piloted again, Desk (G2) is found
// rather than added a second time, and Vista then Chart are added. That gives 1 + 3 = 4 Pilot
// calls.
TEST_F(ChainTest, FailingWindowCreationReconnectsAndPilotsTheSameValueAgain) {
    // Alpha is piloted before Desk's first window creation fails; the second creation succeeds.
    Prepare({"--group", "Alpha=Vista", "--fail", "IWindows.Add@1=0x80004005"},
            {{"Alpha", "Vista"}, {"Desk", "Vista"}, {"Desk", "Chart"}});
    Pilot(SymbolInstrument());
    ASSERT_TRUE(WaitForPilotCount(journal, 4));

    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 VOD.L", "IVistaWindow.Pilot G1W1 VOD.L",
                                                 "IVistaWindow.Pilot G2W1 VOD.L", "IChartWindow.Pilot G2W2 VOD.L"));
    EXPECT_THAT(CallFields(journal, "IGroups.Add", {"name", "key"}), ElementsAre("name=Desk key=G2"));
    EXPECT_THAT(CallFields(journal, "IWindows.Add", {"kind", "hr"}),
                ElementsAre("kind=1 hr=0x80004005", "kind=1 hr=0x00000000", "kind=6 hr=0x00000000"));
    EXPECT_THAT(LogLinesStartingWith(logDir.path(), {"Piloting Quodrix by Symbol", "RPC Error"}),
                ElementsAre(PassFailureLine("VOD.L", E_FAIL), kRpcError));
    // Disconnected and connected again on the same thread, which then ends (its link disposed once more).
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Advise").size(), 2u);
    // Two Unadvise calls: one before reconnecting, one as the thread ends. kStartReceived still
    // counts one thread.
    ASSERT_TRUE(WaitForJournalCall(journal, "IConnectionPoint.Unadvise", 2));
    EXPECT_EQ(CountLogText(logDir.path(), kStartReceived), 1u);

    // The next request starts a new thread that connects afresh.
    Pilot(IsinInstrument());
    // The new thread makes three more Pilot calls (G1W1, G2W1, G2W2), bringing the total to 7. The
    // second kStartReceived marks that thread.
    ASSERT_TRUE(WaitForPilotCount(journal, 7));
    EXPECT_EQ(PilotCalls(journal).back(), "IChartWindow.Pilot G2W2 ISIN=FR0000120271.PA");
    EXPECT_EQ(CountLogText(logDir.path(), kStartReceived), 2u);
}

// The registration is rebuilt without --group and with every IWindows.Add failing. With no
// terminal running, Start makes the daemon launch one, which is why Init, put_Mode and put_Active
// are journaled here. Symbol values S0..S5 become "S0.L".."S5.L" through the Place=50 section.
TEST_F(ChainTest, SixRequestsBehindTheLaunchMakeOneValueThatTwoThreadsTryTwiceEach) {
    // No terminal runs: the start request launches one through COM, and the six pilot requests arrive behind
    // the launch's fixed wait: the first is posted, the five others replace its value while it is pending.
    registration.reset();
    registration = std::make_unique<SimulatorRegistration>(
        std::vector<std::string>{"--journal", journal, "--fail", "IWindows.Add=0x80004005"});
    ASSERT_TRUE(registration->ok()) << registration->output();
    StartDaemon();
    Start();
    AddModule("Desk", "Vista");
    for (int i = 0; i < 6; ++i) Pilot(SymbolInstrument("S" + std::to_string(i)));
    // The pass fails, the thread reconnects and pilots again, fails again and ends, with the value put back; a
    // successor, asked for once for this value, attaches and does the same. Each thread lets go of the link twice.
    ASSERT_TRUE(WaitForLogCount(logDir.path(), kRpcError, 4));
    ASSERT_TRUE(WaitForJournalCall(journal, "IConnectionPoint.Unadvise", 4));
    // Stopping first and waiting for the daemon to exit means no further log or journal lines can
    // arrive while the counts below are read.
    ASSERT_EQ(client.StopDaemon(), 0);
    ASSERT_EQ(daemon.process().wait(), 0u);

    EXPECT_THAT(LogLinesStartingWith(logDir.path(), {"Launch Quodrix", "Force Start", "IP Address", "Port defined"}),
                ElementsAre("Launch Quodrix at start up is checked, trying to connect Quodrix ... ",
                            "Force Start value set to (1) as parameter for function Init (qxlink), trying to connect "
                            "Quodrix ...",
                            "IP Address defined in general settings : 127.0.0.1 ",
                            "Port defined in general settings : 7001 "));
    EXPECT_THAT(CallFields(journal, "IConnection.put_Mode", {"mode"}), ElementsAre("mode=162"));
    EXPECT_THAT(CallFields(journal, "IConnection.Init", {"address", "port", "user", "password", "options"}),
                ElementsAre("address=127.0.0.1 port=7001 user= password= options="));
    EXPECT_THAT(CallFields(journal, "IApplication.put_Active", {"active"}), ElementsAre("active=-1"));

    // Only the last value was piloted: twice by each thread, then no more.
    EXPECT_EQ(CountLogText(logDir.path(), PassFailureLine("S5.L", E_FAIL)), 4u);
    EXPECT_EQ(CountLogText(logDir.path(), kRpcError), 4u);
    EXPECT_EQ(CountLogText(logDir.path(), kMaximumReached), 0u);
    // Only the last replacement is counted here; earlier replacements name their own values.
    EXPECT_EQ(CountLogText(logDir.path(), "Pending value [S4.L] replaced by [S5.L] before it was sent to Quodrix"), 1u);
    EXPECT_EQ(CountLogText(logDir.path(),
                           "Starting a new Quodrix proxy thread for the value the last one did not send"),
              1u);
    EXPECT_EQ(JournalCalls(journal, "IWindows.Add").size(), 4u);
    EXPECT_EQ(JournalCalls(journal, "IGroups.Add").size(), 1u);
    EXPECT_THAT(PilotCalls(journal), IsEmpty());
    // Two Advise calls per thread, and two kStartReceived lines, one per thread.
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Advise").size(), 4u);
    EXPECT_EQ(CountLogText(logDir.path(), kStartReceived), 2u);
}

// fireFrameClosing makes the terminal announce that its frame is closing. The daemon logs it, and
// the thread drops its link.
TEST_F(ChainTest, TerminalClosingItsFrameEndsTheThreadAndTheNextPilotConnectsAfresh) {
    Prepare({"--group", "Desk=Vista"}, {{"Desk", "Vista"}});
    Pilot(SymbolInstrument());
    ASSERT_TRUE(WaitForPilotCount(journal, 1));

    ASSERT_TRUE(simulator.fireFrameClosing());
    ASSERT_TRUE(WaitForLogText(logDir.path(), "Quodrix is beeing closed"));
    ASSERT_TRUE(WaitForJournalCall(journal, "IConnectionPoint.Unadvise", 1));

    // A request that meets the thread while it ends is not delivered (the thread is going); the first one
    // handled after it has gone starts a new thread.
    bool reconnected = false;
    // The client call still returns 0 while a request is dropped, so the test resends every 500
    // ms, at most 20 times, until a second Advise shows that a new thread has connected.
    for (int attempt = 0; attempt < 20 && !reconnected; ++attempt) {
        Pilot(IsinInstrument());
        reconnected = WaitForJournalCall(journal, "IConnectionPoint.Advise", 2, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(reconnected);
    ASSERT_TRUE(WaitForPilotCount(journal, 2));
    EXPECT_EQ(PilotCalls(journal).back(), "IVistaWindow.Pilot G1W1 ISIN=FR0000120271.PA");
    EXPECT_EQ(CountLogText(logDir.path(), kStartReceived), 2u);
    // A second CreateInstance shows that the new thread made a fresh connection instead of reusing
    // the old one.
    EXPECT_EQ(JournalCalls(journal, "IClassFactory.CreateInstance").size(), 2u);
}

// Here the daemon is started through the client library rather than by the fixture. Its process is
// found from its window so the test can wait on it.
TEST_F(ChainTest, StopDaemonReturnsOnlyAfterTheProxyThreadHasEnded) {
    StartSimulator({"--group", "Desk=Vista"});
    ASSERT_EQ(client.StartDaemon(logDir.path()), 0);
    const DWORD pid = DaemonWindowPid();
    ASSERT_NE(pid, 0u);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(process, nullptr);
    Start();
    AddModule("Desk", "Vista");
    Pilot(SymbolInstrument());
    ASSERT_TRUE(WaitForPilotCount(journal, 1));

    ASSERT_EQ(client.StopDaemon(), 0);
    // The thread let go of the terminal before the stop returned.
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Unadvise").size(), 1u);
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    // The 1 stays in place if GetExitCodeProcess fails, so a failure cannot pass as exit code 0.
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(code, 0u);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    // The last-but-one log line, not the last, is the exit line.
    EXPECT_EQ(log[log.size() - 2], "Exiting QXPilot");
}

}  // namespace
