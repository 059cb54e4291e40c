// The daemon under pressure, against the terminal simulator: bursts of pilots, pilots racing a reconnection or
// a closing terminal, a restart while the previous daemon still exits, and module names outside Latin-1. Each race is pinned with the simulator's held calls (--hang, released by the
// test), so that what it shows does not depend on timing.
#include "tests/chain/ChainFixture.h"
#include "tests/support/ProxyLogLines.h"

#include "common/QXRequests.h"
#include "daemon/core/InstanceGuard.h"


using namespace qxtest;
using ::testing::ElementsAre;

namespace {

constexpr char kResumeLine[] = "Starting a new Quodrix proxy thread for the value the last one did not send";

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
    bool Release() { return SignalTerminal(simulator.pid(), "Release"); }
    std::size_t Count(const std::string& text) { return CountLogText(logDir.path(), text); }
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

TEST_F(PressureTest, APilotMadeAsTheTerminalClosesItsFrameReachesTheTerminal) {
    // Closing, the proxy thread lets go of the link and is held in the unadvise.
    Prepare({"--group", "Desk=Vista", "--hang", "IConnectionPoint.Unadvise@1"}, {{"Desk", "Vista"}});
    Pilot(SymbolInstrument("F1"));
    ASSERT_TRUE(WaitForPilotCount(journal, 1));
    ASSERT_TRUE(simulator.fireFrameClosing());
    ASSERT_TRUE(WaitForHeldCall()) << "the unadvise was not held";
    // Queued behind the closing: its pass finds the link let go of.
    Pilot(SymbolInstrument("F2"));
    ASSERT_TRUE(Release());
    ASSERT_TRUE(WaitForPilotCount(journal, 2)) << "the value sent as the frame closed never arrived";
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 F1.L", "IVistaWindow.Pilot G1W1 F2.L"));
    EXPECT_EQ(Count(kNotConnected), 1u);
    EXPECT_EQ(Count(kResumeLine), 1u);
}

TEST_F(PressureTest, ADaemonStartedWhileThePreviousOneStillExitsServes) {
    // The previous daemon has answered its stop and destroyed its window, but still holds the mutex.
    ChildProcess holder;
    ASSERT_TRUE(holder.start(Quoted(BinPath("qx_instance_holder.exe")) + " 2000"));
    ASSERT_TRUE(WaitUntil([] {
        HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kInstanceMutexName);
        if (mutex == nullptr) return false;
        CloseHandle(mutex);
        return true;
    }, std::chrono::seconds(20)));

    ASSERT_EQ(client.StartDaemon(logDir.path()), 0);
    EXPECT_NE(FindWindowA(kControlWindowClass, nullptr), nullptr);
    EXPECT_EQ(holder.wait(std::chrono::seconds(20)), 0u);
    EXPECT_EQ(Count("Another QXPilot is still exiting in this session: waiting for it to end"), 1u);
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
