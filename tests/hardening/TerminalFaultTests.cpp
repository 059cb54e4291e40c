// R3: one daemon through the terminal's faults, driven by the simulator: window creation failing (a failing
// pass and its reconnection), one window's Pilot failing, no server connection, the frame closing, the terminal
// killed during a pass, and, in a second run, the terminal class not registered. After each fault the
// terminal is made healthy again and the next requests must reach its window; the daemon stays the same
// process, stops with 0, leaves whole log lines and no process behind. The terminal killed during a pass has
// a test of its own, run only with QX_HARDENING_FULL=1: under Wine 8 a killed COM server's class cannot be
// created again (0x80040154, even by a new server process) for a while that ran from 20 s to beyond 6 minutes
// in the whole Wine session, which would fail every later test using the terminal; scripts/bench.sh runs it
// last and restarts the session afterwards.
#include "daemon/proxy/ComError.h"
#include "tests/hardening/HardeningSupport.h"
#include "tests/support/ProxyLogLines.h"
#include "tests/support/Simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace qxtest;

namespace {

const char* const kRules = "[Extension_R3]\r\nPlace=25\r\nQXSymbol=SYMBOL\r\nQXExtension=.R3\r\n";

class TerminalFaultTest : public ::testing::Test, protected SimulatorSession {
protected:
    void SetUp() override {
        EndStrayProcesses();
        WriteFileText(configFile, kRules);
        ASSERT_TRUE(dll.loaded());
    }

    void TearDown() override {
        if (HasFailure()) PrintLogAndJournalEnds(logDir.path(), journal, 8000, 4000);
        EndSessionProcesses(daemon, simulator);
        registration.reset();
    }

    void Register(const std::vector<std::string>& faults = {}) {
        registration.reset();
        std::vector<std::string> options{"--journal", journal};
        options.insert(options.end(), faults.begin(), faults.end());
        registration = std::make_unique<SimulatorRegistration>(options);
        ASSERT_TRUE(registration->ok()) << registration->output();
    }

    // A terminal started by hand, replacing the one that runs (which closes its frame first).
    void StartTerminal(const std::vector<std::string>& options = {}) {
        simulator.quit();
        StopTerminals();
        ASSERT_TRUE(simulator.start(journal, options)) << "Velo.exe did not come up";
    }

    std::size_t Count(const std::string& text) {
        auto texts = LogTexts(logDir.path());
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }
    bool WaitForCount(const std::string& text, std::size_t count, int seconds = 30) {
        return WaitUntil([&] { return Count(text) >= count; }, std::chrono::seconds(seconds));
    }

    int Pilot(const std::string& symbol) {
        return dll.PilotQuodrix(25, 7, 1, 0, symbol.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Successful Pilot calls of `value` the journal holds.
    std::size_t Delivered(const std::string& value) {
        std::size_t n = 0;
        for (const auto& entry : ReadJournal(journal)) {
            if (entry.call.size() > 6 && entry.call.compare(entry.call.size() - 6, 6, ".Pilot") == 0 &&
                entry.get("value") == value && entry.get("hr") == "0x00000000")
                ++n;
        }
        return n;
    }
    bool WaitDelivered(const std::string& value, std::size_t count = 1, int seconds = 30) {
        return WaitUntil([&] { return Delivered(value) >= count; }, std::chrono::seconds(seconds));
    }

    // The terminal is healthy again: the first pilot request reaches its windows, also when it lands while the
    // previous proxy thread is still winding down (its value goes to a successor).
    void ExpectNextRequestsReach(const std::string& symbol, std::size_t windows = 1) {
        const std::string value = symbol + ".R3";
        ASSERT_EQ(Pilot(symbol), 0);
        ASSERT_TRUE(WaitDelivered(value, windows, 60)) << value << " never reached the terminal's windows";
        ++recoveries;
    }

    void ExpectSameDaemon() {
        ASSERT_TRUE(daemon.process().running()) << "the daemon died";
        ASSERT_EQ(DaemonWindowPid(), daemon.pid());
    }

    ClientDll dll;
    std::size_t recoveries = 0;
};

TEST_F(TerminalFaultTest, OneDaemonThroughEveryFaultAndBack) {
    // 1. Window creation fails for every terminal COM starts: the start request launches one, six pilot
    //    requests arrive behind the launch's wait and make one pass (the value is replaced while it is pending);
    //    it fails, the thread reconnects and fails once more, then ends with the value put back; a successor,
    //    asked for once for that value, attaches and does the same: four failed passes, no value delivered.
    Register({"--fail", "IWindows.Add=0x80004005"});
    ASSERT_TRUE(daemon.startWithLog(logDir.path()));
    ASSERT_EQ(dll.StartQuodrix("127.0.0.1", 7001, configFile.c_str()), 0);
    ASSERT_EQ(dll.AddPilotingModule("Desk", "Vista"), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(Pilot("LIMIT"), 0);
    ASSERT_TRUE(WaitForCount(kRpcError, 4, 90)) << "the two threads' passes and reconnections did not all fail";
    // Each thread lets go of the link twice, the second time as it ends.
    ASSERT_TRUE(WaitUntil([&] { return JournalCalls(journal, "IConnectionPoint.Unadvise").size() >= 4; },
                          std::chrono::seconds(30)))
        << "the threads did not end after their reconnections";
    EXPECT_EQ(Count(kRpcError), 4u);
    EXPECT_EQ(Count(kMaximumReached), 0u);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Advise").size(), 4u);
    EXPECT_EQ(Delivered("LIMIT.R3"), 0u);
    ExpectSameDaemon();
    // Healthy again: the faulty terminal gone, a sound one started by hand.
    Register();
    StartTerminal();
    ExpectNextRequestsReach("AFTERLIMIT");

    // 2. One window's Pilot fails once: logged for that window, the others still piloted; then it works.
    ASSERT_EQ(dll.AddPilotingModule("Desk", "Chart"), 0);
    StartTerminal({"--group", "Desk=Vista,Chart", "--fail", "IVistaWindow.Pilot@1=0x80004005"});
    ExpectNextRequestsReach("ONEWINDOW");  // the Chart window
    EXPECT_EQ(Delivered("ONEWINDOW.R3"), 1u);
    ASSERT_TRUE(WaitForCount("Piloting Quodrix by Symbol (ONEWINDOW.R3): a COM Exception occured while pilotinga "
                             "service (" + ComErrorText(E_FAIL) + "), continuing to pilot other services",
                             1));
    ExpectNextRequestsReach("BOTHWINDOWS", 2);
    ExpectSameDaemon();

    // 3. The terminal has no server connection: nothing is sent, no reconnection; then a connected one.
    const std::size_t rpcErrors = Count(kRpcError);
    StartTerminal({"--not-connected"});
    ASSERT_EQ(Pilot("UNCONNECTED"), 0);
    ASSERT_TRUE(WaitForCount(kNotConnected, 1));
    EXPECT_EQ(Count(kRpcError), rpcErrors);
    StartTerminal();
    ExpectNextRequestsReach("RECONNECTED", 2);
    EXPECT_EQ(Delivered("UNCONNECTED.R3"), 0u);
    ExpectSameDaemon();

    // 4. The terminal closes its frame: the proxy thread ends; the next request connects afresh.
    const std::size_t closings = Count("Quodrix is beeing closed");
    ASSERT_TRUE(simulator.fireFrameClosing());
    ASSERT_TRUE(WaitForCount("Quodrix is beeing closed", closings + 1));
    ExpectNextRequestsReach("AFTERCLOSING", 2);
    ExpectSameDaemon();

    // The end: a clean stop, whole lines, nothing left running.
    EXPECT_EQ(dll.StopDaemon(), 0);
    EXPECT_EQ(daemon.process().wait(std::chrono::seconds(60)), 0u);
    LogWholeness whole = CheckLogWholeness(ReadFileText(FindLogFile(logDir.path())));
    EXPECT_TRUE(whole.endsWithLineEnd);
    EXPECT_EQ(whole.tornCount, 0u) << (whole.torn.empty() ? "" : whole.torn[0]);
    StopTerminals();
    EXPECT_THAT(ProcessesNamed("QXPilotSt.exe"), ::testing::IsEmpty());
    EXPECT_THAT(TerminalPids(), ::testing::IsEmpty());
    Figure("R3 one daemon through Add failing (4 failed passes over two threads, value carried once), one "
           "window's Pilot failing, no server connection, frame closing: same process throughout, the first request "
           "after each of %zu recoveries reached the terminal, stop with 0, %zu whole log lines, no process left",
           recoveries, whole.lines);
}

TEST_F(TerminalFaultTest, TerminalClassNotRegistered) {
    UnregisterSimulator();
    ASSERT_TRUE(daemon.startWithLog(logDir.path()));
    ASSERT_EQ(dll.StartQuodrix("127.0.0.1", 7001, configFile.c_str()), 0);
    ASSERT_TRUE(WaitForCount("connection to quodrix not established", 1));
    auto texts = LogTexts(logDir.path());
    EXPECT_THAT(texts, ::testing::Contains(::testing::StartsWith("Cannot connect to Quodrix: a COM Exception occured (")));
    ASSERT_EQ(dll.AddPilotingModule("Desk", "Vista"), 0);
    ASSERT_EQ(Pilot("NOCLASS"), 0);
    ASSERT_TRUE(WaitForCount("Value that had been sent to Quodrix : [NOCLASS.R3]", 1));
    ExpectSameDaemon();

    // The terminal becomes available. The daemon, having failed to create it once, no longer starts a proxy
    // thread on pilot requests, and a second start request is ignored: nothing reaches the terminal until the
    // application starts a new daemon session.
    Register();
    StartTerminal();
    ASSERT_EQ(Pilot("STILLNOTHING"), 0);
    ASSERT_TRUE(WaitForCount("Value that had been sent to Quodrix : [STILLNOTHING.R3]", 1));
    ASSERT_EQ(dll.StartQuodrix("127.0.0.1", 7001, configFile.c_str()), 0);
    ASSERT_EQ(Pilot("STILLNOTHING"), 0);
    ASSERT_TRUE(WaitForCount("Value that had been sent to Quodrix : [STILLNOTHING.R3]", 2));
    EXPECT_EQ(Count("connection to quodrix not established"), 1u);
    EXPECT_EQ(Delivered("STILLNOTHING.R3"), 0u);

    EXPECT_EQ(dll.StopDaemon(), 0);
    EXPECT_EQ(daemon.process().wait(std::chrono::seconds(30)), 0u);
    ASSERT_TRUE(daemon.startWithLog(logDir.path()));
    ASSERT_EQ(dll.StartQuodrix("127.0.0.1", 7001, configFile.c_str()), 0);
    ASSERT_EQ(dll.AddPilotingModule("Desk", "Vista"), 0);
    ExpectNextRequestsReach("NEWSESSION");
    EXPECT_EQ(dll.StopDaemon(), 0);
    EXPECT_EQ(daemon.process().wait(std::chrono::seconds(30)), 0u);
    Figure("R3 terminal class not registered: connection refused and logged, daemon kept serving; once the "
           "terminal was available, a new daemon session reached it");
}

// Last: under Wine it leaves the terminal's class uncreatable for the rest of the run.
TEST_F(TerminalFaultTest, TerminalKilledDuringAPass) {
    if (!FullRun()) GTEST_SKIP() << "kills the terminal, which leaves Wine unable to create its class for minutes: "
                                    "QX_HARDENING_FULL=1 (scripts/bench.sh --hardening) runs it";
    Register();
    const std::string six = "Vista,FullQuote,OrderBook,TimeSales,News,Chart";
    StartTerminal({"--group", "M1=" + six, "--group", "M2=" + six, "--group", "M3=" + six, "--group", "M4=" + six});
    ASSERT_TRUE(daemon.startWithLog(logDir.path()));
    ASSERT_EQ(dll.StartQuodrix("127.0.0.1", 7001, configFile.c_str()), 0);
    for (const char* module : {"M1", "M2", "M3", "M4"})
        for (const char* kind : {"Vista", "FullQuote", "OrderBook", "TimeSales", "News", "Chart"})
            ASSERT_EQ(dll.AddPilotingModule(module, kind), 0);
    ExpectNextRequestsReach("WARMUP", 24);

    // Killed once the pass has piloted its first windows.
    const std::size_t starts = JournalCalls(journal, "Velo.Start").size();
    ASSERT_EQ(Pilot("KILLED"), 0);
    ASSERT_TRUE(WaitDelivered("KILLED.R3", 3));
    simulator.process().kill();
    ASSERT_TRUE(WaitForCount(kRpcError, 1, 60)) << "the killed terminal went unnoticed";
    // The proxy reconnects at once: no terminal runs, so it launches one through COM.
    ASSERT_TRUE(WaitForCount("Quodrix is not connected...", 1, 30));
    const bool relaunchRefused = WaitUntil(
        [&] {
            return Count("connection to quodrix not established") > 0 ||
                   JournalCalls(journal, "Velo.Start").size() > starts;
        },
        std::chrono::seconds(60)) &&
                                 Count("connection to quodrix not established") > 0;
    ExpectSameDaemon();

    if (!relaunchRefused) {
        // The platform let COM launch a new terminal: after its fixed wait the same value is piloted again.
        ASSERT_TRUE(WaitDelivered("KILLED.R3", 3 + 24, 90)) << "the value never reached the relaunched terminal";
        ExpectNextRequestsReach("AFTERKILL", 24 + 24);
        EXPECT_EQ(dll.StopDaemon(), 0);
        EXPECT_EQ(daemon.process().wait(std::chrono::seconds(60)), 0u);
    } else {
        // Wine: the class cannot be created again for now, and the failed launch has turned piloting requests
        // into value-only requests. The daemon keeps serving and stops cleanly; a new daemon session reaches a
        // terminal once the platform creates the class again.
        EXPECT_THAT(LogTexts(logDir.path()),
                    ::testing::Contains("Cannot connect to Quodrix: a COM Exception occured (Unknown error 0x80040154)"));
        ASSERT_EQ(Pilot("WHILEDOWN"), 0);
        ASSERT_TRUE(WaitForCount("Value that had been sent to Quodrix : [WHILEDOWN.R3]", 1));
        ExpectSameDaemon();
        EXPECT_EQ(dll.StopDaemon(), 0);
        EXPECT_EQ(daemon.process().wait(std::chrono::seconds(60)), 0u);
    }
    LogWholeness whole = CheckLogWholeness(ReadFileText(FindLogFile(logDir.path())));
    EXPECT_EQ(whole.tornCount, 0u) << (whole.torn.empty() ? "" : whole.torn[0]);
    StopTerminals();
    EXPECT_THAT(ProcessesNamed("QXPilotSt.exe"), ::testing::IsEmpty());
    EXPECT_THAT(TerminalPids(), ::testing::IsEmpty());
    if (relaunchRefused)
        Figure("R3 terminal killed during a 24-window pass: failure detected and logged, reconnection tried at once; "
               "Wine refused to create the class again (0x80040154), so the daemon kept serving value-only "
               "requests and stopped with 0, whole lines, no process left (a new session needs a new Wine session)");
    else
        Figure("R3 terminal killed during a 24-window pass: failure detected, terminal relaunched through COM, "
               "the value piloted again into all 24 windows of the new terminal");
}

}  // namespace
