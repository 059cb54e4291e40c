// The daemon under pressure, against the terminal simulator: bursts of pilots, pilots racing a reconnection or
// a closing terminal, a start waiting for an ending thread, restarts, and module names outside Latin-1. Each race is
// pinned with the simulator's held calls (--hang, stepped or released by the test), so that what it shows does not
// depend on timing.
#include "tests/chain/ChainFixture.h"
#include "tests/support/ProxyLogLines.h"

#include "common/QXRequests.h"
#include "daemon/core/InstanceGuard.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace qxtest;
using ::testing::ElementsAre;

namespace {

constexpr char kResumeLine[] = "Starting a new Quodrix proxy thread for the value the last one did not send";
constexpr char kLaunching[] = "Launch Quodrix at start up is checked, trying to connect Quodrix ... ";
constexpr char kWaitingLine[] = "Another QXPilot is still exiting in this session: waiting for it to end";

class PressureTest : public ChainSessionTest {
protected:
    void TearDown() override {
        // A call still held would keep the terminal, and the daemon behind it, from ending.
        if (simulator.running()) SignalTerminal(simulator.pid(), "Release");
        ChainSessionTest::TearDown();
    }

    bool WaitForHeldCall(std::size_t count = 1) {
        return WaitForJournalCall(journal, "Velo.Hang", count, std::chrono::seconds(60));
    }
    bool Release() { return simulator.release(); }
    std::size_t Count(const std::string& text) { return CountLogText(logDir.path(), text); }

    // A proxy thread that ends after a reconnection and hangs as it lets go of the link, no longer registered: a
    // start of the next thread must wait for it. R1 reached the window on the way.
    void HoldAnEndingThreadInACall() {
        Prepare({"--group", "Desk=Vista", "--fail", "IGroup.Activate@1=0x80004005", "--hang",
                 "IConnectionPoint.Unadvise@2"},
                {{"Desk", "Vista"}});
        Pilot(SymbolInstrument("R1"));
        ASSERT_TRUE(WaitForPilotCount(journal, 1)) << "the reconnection's pass did not pilot";
        ASSERT_TRUE(WaitForHeldCall()) << "the ending thread's unadvise was not held";
    }

    // A stand-in for another daemon that holds the session's mutex, without a window, for `ms`.
    static bool HoldTheSession(ChildProcess& holder, int ms) {
        if (!holder.start(Quoted(BinPath("qx_instance_holder.exe")) + " " + std::to_string(ms))) return false;
        return WaitUntil(
            [] {
                HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kInstanceMutexName);
                if (mutex == nullptr) return false;
                CloseHandle(mutex);
                return true;
            },
            std::chrono::seconds(20));
    }
};

TEST_F(PressureTest, ABurstWhileAPassRunsEndsInOneMorePassWithTheLastValue) {
    // The first pass is held in its Pilot call while the burst arrives.
    Prepare({"--group", "Desk=Vista", "--hang", "IVistaWindow.Pilot@1"}, {{"Desk", "Vista"}});
    Pilot(SymbolInstrument("B0"));
    ASSERT_TRUE(WaitForHeldCall()) << "the first pass was not held";
    for (int i = 1; i < 40; ++i) Pilot(SymbolInstrument("B" + std::to_string(i)));
    ASSERT_TRUE(Release());
    // The stop is handled behind every pass already asked for.
    ASSERT_EQ(client.StopDaemon(), 0);
    EXPECT_EQ(daemon.process().wait(std::chrono::seconds(30)), 0u);

    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 B0.L", "IVistaWindow.Pilot G1W1 B39.L"));
    EXPECT_EQ(Count("Piloting Quodrix with [B0.L]"), 1u);
    EXPECT_EQ(Count("Piloting Quodrix with [B39.L]"), 1u);
    // B1 was posted; each later request replaced the value still pending.
    EXPECT_EQ(Count("Pending value [B1.L] replaced by [B2.L] before it was sent to Quodrix"), 1u);
    EXPECT_EQ(Count("Pending value [B38.L] replaced by [B39.L] before it was sent to Quodrix"), 1u);
    std::size_t replaced = 0;
    for (const std::string& text : Log()) replaced += text.rfind("Pending value [", 0) == 0;
    EXPECT_EQ(replaced, 38u);
    // Every request was still resolved and handed on.
    EXPECT_EQ(Count("Value that had been sent to Quodrix : [B39.L]"), 1u);
}

TEST_F(PressureTest, APilotMadeDuringAReconnectionReachesTheTerminal) {
    // The first pass fails: the thread reconnects, pilots again (held in that Pilot call) and then ends.
    Prepare({"--group", "Desk=Vista", "--fail", "IGroup.Activate@1=0x80004005", "--hang", "IVistaWindow.Pilot@1"},
            {{"Desk", "Vista"}});
    Pilot(SymbolInstrument("R1"));
    ASSERT_TRUE(WaitForHeldCall()) << "the reconnection's pass was not held";
    ASSERT_EQ(Count(kRpcError), 1u);
    // Posted to the thread behind its own quit: that message is lost with its queue, the value is not.
    Pilot(SymbolInstrument("R2"));
    ASSERT_TRUE(Release());
    ASSERT_TRUE(WaitForPilotCount(journal, 2)) << "the value sent during the reconnection never arrived";
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 R1.L", "IVistaWindow.Pilot G1W1 R2.L"));
    EXPECT_EQ(Count(kResumeLine), 1u);
    // One connection, the reconnection, and the new thread's.
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Advise").size(), 3u);
}

// Twice in one daemon: each value left behind by a closing is carried to a successor, once per value.
TEST_F(PressureTest, APilotMadeAsTheTerminalClosesItsFrameReachesTheTerminalEveryTime) {
    // Closing, the proxy thread lets go of the link and is held in the unadvise, each time.
    Prepare({"--group", "Desk=Vista", "--hang", "IConnectionPoint.Unadvise@1", "--hang", "IConnectionPoint.Unadvise@2"},
            {{"Desk", "Vista"}});
    std::vector<std::string> expected;
    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE("closing " + std::to_string(round));
        const std::string before = "F" + std::to_string(round);
        const std::string during = "G" + std::to_string(round);
        Pilot(SymbolInstrument(before));
        expected.push_back("IVistaWindow.Pilot G1W1 " + before + ".L");
        ASSERT_TRUE(WaitForPilotCount(journal, expected.size()));
        ASSERT_TRUE(simulator.fireFrameClosing());
        ASSERT_TRUE(WaitForHeldCall(round)) << "the unadvise was not held";
        // Queued behind the closing: its pass finds the link let go of.
        Pilot(SymbolInstrument(during));
        expected.push_back("IVistaWindow.Pilot G1W1 " + during + ".L");
        ASSERT_TRUE(simulator.step());
        ASSERT_TRUE(WaitForPilotCount(journal, expected.size())) << "the value sent as the frame closed never arrived";
    }
    EXPECT_EQ(PilotCalls(journal), expected);
    EXPECT_EQ(Count(kNotConnected), 2u);
    EXPECT_EQ(Count(kResumeLine), 2u);
}

// A pass is held in a terminal call while a request hands over a later value; then the call fails. The later
// value is piloted once, over the link that still works: the failure's reconnection request finds that pass run
// since, and does not reconnect and pilot it a second time.
TEST_F(PressureTest, APilotQueuedBehindAHeldCallThatFailsIsSentOnce) {
    Prepare({"--group", "Desk=Vista", "--hang", "IApplication.get_Groups@1", "--fail",
             "IApplication.get_Groups@1=0x800706BA"},
            {{"Desk", "Vista"}});
    Pilot(SymbolInstrument("Q1"));
    ASSERT_TRUE(WaitForHeldCall()) << "the first pass was not held";
    Pilot(SymbolInstrument("Q2"));
    ASSERT_TRUE(simulator.step());
    ASSERT_TRUE(WaitForPilotCount(journal, 1));
    // The reconnection request is handled behind the second pass.
    EXPECT_TRUE(WaitForLogText(logDir.path(),
                               "Reconnection to Quodrix not made: a later piloting pass has run since the failure"));
    ASSERT_EQ(client.StopDaemon(), 0);
    EXPECT_EQ(daemon.process().wait(std::chrono::seconds(30)), 0u);

    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 Q2.L"));
    EXPECT_EQ(Count(kRpcError), 1u);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Advise").size(), 1u);
}

// The user closes the terminal while a pass is held in a call, which then fails. The closing stops the proxy
// thread: no reconnection, and the terminal is not launched again for the value that was under way. The next
// pilot request launches it, and its value arrives.
TEST_F(PressureTest, ATerminalClosedDuringAHeldCallIsLaunchedAgainOnlyByTheNextPilot) {
    // COM launches a terminal with a Desk group of one Vista window.
    registration.reset();
    registration = std::make_unique<SimulatorRegistration>(
        std::vector<std::string>{"--journal", journal, "--group", "Desk=Vista"});
    ASSERT_TRUE(registration->ok()) << registration->output();
    Prepare({"--group", "Desk=Vista", "--hang", "IApplication.get_Groups@1", "--fail",
             "IApplication.get_Groups@1=0x800706BA"},
            {{"Desk", "Vista"}});
    Pilot(SymbolInstrument("C1"));
    ASSERT_TRUE(WaitForHeldCall()) << "the pass was not held";
    // The user closes the terminal: its frame closes, then the process ends, and the held call fails.
    ASSERT_TRUE(simulator.fireFrameClosing());
    ASSERT_TRUE(WaitForLogText(logDir.path(), "Quodrix is beeing closed"));
    ASSERT_TRUE(simulator.quit().has_value());
    const std::string withdrawn =
        "Reconnection to Quodrix not made: the Quodrix proxy thread was told to stop; [C1.L] is not sent again";
    ASSERT_TRUE(WaitUntil([&] { return Count(withdrawn) > 0 || Count(kLaunching) > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(Count(kRpcError), 1u);
    EXPECT_EQ(Count(kLaunching), 0u) << "the terminal was launched again with no request";
    EXPECT_THAT(TerminalPids(), ::testing::IsEmpty());

    Pilot(SymbolInstrument("C2"));
    ASSERT_TRUE(WaitForPilotCount(journal, 1)) << "the next pilot did not reach a launched terminal";
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 C2.L"));
    // Launched once, and only after the next request.
    const std::vector<std::string> log = Log();
    const auto launch = std::find(log.begin(), log.end(), kLaunching);
    const auto request = std::find(log.begin(), log.end(), "Value that had been sent to Quodrix : [C2.L]");
    ASSERT_NE(launch, log.end());
    EXPECT_LT(request - log.begin(), launch - log.begin());
    EXPECT_EQ(Count(kLaunching), 1u);
    EXPECT_EQ(Count(kStartReceived), 2u);
}

TEST_F(PressureTest, ADaemonStartedWhileThePreviousOneStillExitsServes) {
    // The previous daemon has answered its stop and destroyed its window, but still holds the mutex.
    ChildProcess holder;
    ASSERT_TRUE(HoldTheSession(holder, 2000));

    ASSERT_EQ(client.StartDaemon(logDir.path()), 0);
    EXPECT_NE(FindWindowA(kControlWindowClass, nullptr), nullptr);
    EXPECT_EQ(holder.wait(std::chrono::seconds(20)), 0u);
    EXPECT_EQ(Count(kWaitingLine), 1u);
    EXPECT_EQ(Count("QXPilot already running, Existing."), 0u);

    // And it serves.
    StartSimulator({"--group", "Desk=Vista"});
    Start();
    AddModule("Desk", "Vista");
    Pilot(SymbolInstrument("AFTER"));
    ASSERT_TRUE(WaitForPilotCount(journal, 1));
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 AFTER.L"));
    EXPECT_EQ(client.StopDaemon(), 0);
}

// After a reconnection the proxy thread ends, letting go of the link once more after it has left the shared
// state; here that unadvise hangs. A pilot request's start of the next thread waits for it to end. Meanwhile the
// control window answers what is sent to every top-level window, and a pilot sent during the wait is handled
// after the first one, its sender held until then, and reaches the terminal.
TEST_F(PressureTest, WhileAStartWaitsForAThreadHeldInACallBroadcastsAreAnsweredAndALaterPilotArrives) {
    ASSERT_NO_FATAL_FAILURE(HoldAnEndingThreadInACall());
    const HWND window = FindWindowA(kControlWindowClass, nullptr);
    ASSERT_NE(window, nullptr);

    std::atomic<bool> firstDone{false}, secondDone{false}, directDone{false}, broadcastDone{false};
    std::thread first([&] {
        client.PilotQuodrix(SymbolInstrument("P1"));
        firstDone = true;
    });
    // Handed over; its start of a new thread now waits for the ending one.
    const bool handedOver = WaitForLogText(logDir.path(), "Value that had been sent to Quodrix : [P1.L]");
    const UINT probe = RegisterWindowMessageA("QXPilotBroadcastProbe");
    std::thread direct([&] {
        SendMessageA(window, probe, 0, 0);
        directDone = true;
    });
    std::thread broadcast([&] {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(HWND_BROADCAST, probe, 0, 0, SMTO_BLOCK, 60000, &result);
        broadcastDone = true;
    });
    const bool answered = WaitUntil([&] { return directDone && broadcastDone; }, std::chrono::seconds(25));
    const bool stillHeld = JournalCalls(journal, "IConnectionPoint.Unadvise").size() == 1;
    const bool stillWaiting = !firstDone;
    std::thread second([&] {
        client.PilotQuodrix(SymbolInstrument("P2"));
        secondDone = true;
    });
    // Not handled before the first one is done, and its sender held until it is.
    const bool secondEarly = WaitForLogText(logDir.path(), "Value that had been sent to Quodrix : [P2.L]",
                                            std::chrono::milliseconds(500)) ||
                             secondDone;
    ASSERT_TRUE(simulator.step());
    const bool bothReturned = WaitUntil([&] { return firstDone && secondDone; }, std::chrono::seconds(60));
    first.join();
    second.join();
    direct.join();
    broadcast.join();

    EXPECT_TRUE(handedOver);
    EXPECT_TRUE(answered) << "the control window did not answer while the start waited";
    EXPECT_TRUE(stillHeld && stillWaiting) << "answered only once the held call had returned";
    EXPECT_EQ(Count("The Quodrix proxy thread made no progress for 30 s, stuck in a call to Quodrix: starting a new "
                    "one without it"),
              0u);
    EXPECT_FALSE(secondEarly) << "the second pilot was handled while the first still waited";
    EXPECT_TRUE(bothReturned);
    ASSERT_TRUE(WaitUntil([&] {
        auto calls = PilotCalls(journal);
        return !calls.empty() && calls.back() == "IVistaWindow.Pilot G1W1 P2.L";
    }, std::chrono::seconds(30))) << "the pilot sent during the wait did not reach the terminal";
    EXPECT_THAT(LogLinesStartingWith(logDir.path(), {"Value that had been sent"}),
                ElementsAre("Value that had been sent to Quodrix : [R1.L]",
                            "Value that had been sent to Quodrix : [P1.L]",
                            "Value that had been sent to Quodrix : [P2.L]"));
}

// A stop sent while a pilot request's start of the next thread waits for the ending one comes after that start, as
// it came after that request: the value is piloted before the thread stops, and StopDaemon returns once the
// thread that piloted it has let go of the terminal.
TEST_F(PressureTest, AStopSentWhileAStartWaitsForAThreadHeldInACallComesAfterThatStart) {
    ASSERT_NO_FATAL_FAILURE(HoldAnEndingThreadInACall());

    std::atomic<int> piloted{-1}, stopped{-1};
    std::thread first([&] { piloted = client.PilotQuodrix(SymbolInstrument("P1")); });
    const bool handedOver = WaitForLogText(logDir.path(), "Value that had been sent to Quodrix : [P1.L]");
    std::thread stopper([&] { stopped = client.StopDaemon(); });
    // The stop waits behind the start, which waits for the held call.
    const bool stoppedEarly = WaitUntil([&] { return stopped != -1; }, std::chrono::milliseconds(500));
    ASSERT_TRUE(simulator.step());
    stopper.join();
    const std::vector<std::string> pilotsWhenStopped = PilotCalls(journal);
    const std::size_t advisedWhenStopped = JournalCalls(journal, "IConnectionPoint.Advise").size();
    const std::size_t unadvisedWhenStopped = JournalCalls(journal, "IConnectionPoint.Unadvise").size();
    first.join();

    EXPECT_TRUE(handedOver);
    EXPECT_FALSE(stoppedEarly);
    EXPECT_EQ(stopped.load(), 0);
    EXPECT_EQ(piloted.load(), 0);
    EXPECT_THAT(pilotsWhenStopped, ElementsAre("IVistaWindow.Pilot G1W1 R1.L", "IVistaWindow.Pilot G1W1 P1.L"));
    // The connection, the reconnection and the new thread's; each let go of before the stop returned.
    EXPECT_EQ(advisedWhenStopped, 3u);
    EXPECT_EQ(unadvisedWhenStopped, 3u);
    EXPECT_EQ(daemon.process().wait(std::chrono::seconds(30)), 0u);
}

// A restart from one client: the old daemon is held in its stop (its proxy thread in the unadvise) while the new
// one starts. The old window went first, so the new daemon does not take the old one for the one that serves: it
// waits for it to end, then serves, and the requests that follow reach it.
TEST_F(PressureTest, ARestartWhileTheOldDaemonIsHeldInItsStopIsServedByTheNewDaemon) {
    Prepare({"--group", "Desk=Vista", "--hang", "IConnectionPoint.Unadvise@1"}, {{"Desk", "Vista"}});
    Pilot(SymbolInstrument("OLD"));
    ASSERT_TRUE(WaitForPilotCount(journal, 1));
    const DWORD oldPid = daemon.pid();

    std::atomic<int> stopped{-1};
    std::thread stopper([&] { stopped = client.StopDaemon(); });
    ASSERT_TRUE(WaitForHeldCall()) << "the old daemon's stop was not held";
    // While the old daemon stops, no window stands for a daemon that serves.
    EXPECT_EQ(FindWindowA(kControlWindowClass, nullptr), nullptr);

    TempDir newLogs;
    std::atomic<int> started{-1};
    std::thread starter([&] { started = client.StartDaemon(newLogs.path()); });
    const bool waited = WaitForLogText(newLogs.path(), kWaitingLine, std::chrono::seconds(20));
    ASSERT_TRUE(simulator.step());
    stopper.join();
    starter.join();
    EXPECT_TRUE(waited) << "the new daemon did not wait for the old one";
    EXPECT_EQ(stopped.load(), 0);
    EXPECT_EQ(started.load(), 0);
    EXPECT_EQ(daemon.process().wait(std::chrono::seconds(30)), 0u);
    const DWORD newPid = DaemonWindowPid();
    EXPECT_NE(newPid, 0u);
    EXPECT_NE(newPid, oldPid);

    // The requests after the restart reach the new daemon and the terminal.
    ASSERT_EQ(client.StartQuodrix("127.0.0.1", 7001, configFile), 0);
    ASSERT_EQ(client.AddPilotingModule("Desk", "Vista"), 0);
    ASSERT_EQ(client.PilotQuodrix(SymbolInstrument("NEW")), 0);
    ASSERT_TRUE(WaitForPilotCount(journal, 2));
    EXPECT_EQ(PilotCalls(journal).back(), "IVistaWindow.Pilot G1W1 NEW.L");
    EXPECT_EQ(CountLogText(newLogs.path(), "QXPilot already running, Existing."), 0u);
    EXPECT_EQ(client.StopDaemon(), 0);
}

// The mirror case: a daemon that holds the session but has no window yet (one starting) makes a new daemon wait
// only until its window appears, not for the whole bound.
TEST_F(PressureTest, ADaemonStartedWhileAnotherIsStartingLeavesAsSoonAsItsWindowAppears) {
    ChildProcess holder;
    ASSERT_TRUE(HoldTheSession(holder, 60000));
    ChildProcess second;
    ASSERT_TRUE(second.start(Quoted(BinPath("QXPilotSt.exe")) + " -log_path=" + logDir.path()));
    ASSERT_TRUE(WaitForLogText(logDir.path(), kWaitingLine));
    std::optional<DWORD> code;
    {
        // The starting daemon's window: it serves now.
        HostedWindow serving(kControlWindowClass, DefWindowProcA, nullptr);
        ASSERT_NE(serving.get(), nullptr);
        code = second.wait(std::chrono::seconds(30));
    }
    EXPECT_TRUE(holder.running()) << "the other daemon let go of the session first";
    holder.kill();
    EXPECT_EQ(code, std::optional<DWORD>(static_cast<DWORD>(-1)));
    EXPECT_EQ(Count("Another QXPilot serves this session now"), 1u);
    EXPECT_EQ(Count("QXPilot already running, Existing."), 1u);
}

TEST_F(PressureTest, AModuleNamedOutsideLatin1MakesOneGroupForEveryPass) {
    // 0x80 is the euro sign in the ANSI code page: the group is created as "Desk \u20AC".
    const std::string module = "Desk \x80";
    Prepare({}, {{module, "Vista"}});
    for (std::size_t pass = 1; pass <= 3; ++pass) {
        Pilot(SymbolInstrument("E" + std::to_string(pass)));
        ASSERT_TRUE(WaitForPilotCount(journal, pass)) << "pass " << pass;
    }
    EXPECT_EQ(JournalCalls(journal, "IGroups.Add").size(), 1u);
    EXPECT_EQ(JournalCalls(journal, "IWindows.Add").size(), 1u);
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 E1.L", "IVistaWindow.Pilot G1W1 E2.L",
                                                 "IVistaWindow.Pilot G1W1 E3.L"));
}

}  // namespace
