// The proxy thread in this process, against the terminal simulator: its start and stop, its queue, the
// reconnection limit and the terminal closing its frame. Holding theProxyData.m_lock keeps a new thread
// from getting past its connection, so that the messages meant to queue behind it are queued for sure.
#include "tests/chain/ChainFixture.h"
#include "tests/support/ProxyLogLines.h"

#include "daemon/core/Application.h"
#include "daemon/core/ControlWindow.h"
#include "daemon/log/Logger.h"
#include "daemon/piloting/ModuleRegistry.h"
#include "daemon/piloting/Piloting.h"
#include "daemon/proxy/ProxyData.h"
#include "daemon/proxy/ProxyThread.h"
#include "daemon/proxy/QXProxy.h"

using namespace qxtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class ProxyThreadTest : public ChainSessionTest {
protected:
    void SetUp() override {
        ChainSessionTest::SetUp();
        if (HasFatalFailure()) return;
        theLogger.open(logDir.path().c_str());
        startOnPilot = true;
        terminalAvailable = true;
        reconnectCount = 0;
        ClearPilotingModules();
        auto guard = EnterSection(theProxyData.m_lock);
        theProxyData.m_address = "127.0.0.1";
        theProxyData.m_port = 7001;
        theProxyData.m_pending = PendingPilots{};
        theProxyData.m_stopRequested = false;
        theProxyData.m_listener = nullptr;
    }
    void TearDown() override {
        StopProxyThread();
        theLogger.close();
        ChainSessionTest::TearDown();
    }

    static DWORD ThreadId() { return theProxyData.threadId(); }
    static void Post(UINT message) { PostThreadMessageA(ThreadId(), message, 0, 0); }
    bool WaitForThreadEnd() {
        return WaitUntil([] { return ThreadId() == 0; }, std::chrono::seconds(20));
    }
    std::size_t Count(const std::string& text) { return CountLogText(logDir.path(), text); }
};

TEST_F(ProxyThreadTest, TwoStartsMakeOneThreadAndOneStartMessageAndStopWaitsForItsEnd) {
    StartSimulator({"--group", "Desk=Vista"});
    StartProxyThread(true);
    const DWORD first = ThreadId();
    ASSERT_NE(first, 0u);
    StartProxyThread(true);
    EXPECT_EQ(ThreadId(), first);
    ASSERT_TRUE(WaitForJournalCall(journal, "IConnectionPoint.Advise"));

    StopProxyThread();
    EXPECT_EQ(ThreadId(), 0u);
    EXPECT_EQ(theProxyData.threadHandle(), nullptr);
    // Disposed before the stop returned.
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Unadvise").size(), 1u);
    EXPECT_EQ(Count(kStartReceived), 1u);
    EXPECT_EQ(Count(" forceStart value is 1"), 1u);

    // With no thread a stop returns at once and posts nothing.
    StopProxyThread();
    EXPECT_EQ(Count(kStartReceived), 1u);
}

TEST_F(ProxyThreadTest, WithoutForceNoThreadStartsWhileTheTerminalIsUnavailable) {
    terminalAvailable = false;
    StartProxyThread(false);
    EXPECT_EQ(ThreadId(), 0u);
    EXPECT_EQ(Count(kStartReceived), 0u);
}

TEST_F(ProxyThreadTest, SeveralPilotsBeforeTheFirstIsHandledMakeOnePassWithTheLatestValue) {
    StartSimulator({"--group", "Desk=Vista"});
    ASSERT_TRUE(RegisterPilotingModule("Desk", "Vista"));
    {
        auto hold = EnterSection(theProxyData.m_lock);
        StartProxyThread(true);
    }
    PostPilotingValue("FIRST");
    PostPilotingValue("SECOND");
    PostPilotingValue("THIRD");
    ASSERT_TRUE(WaitForPilotCount(journal, 1));
    // The stop is handled behind every message queued before it.
    StopProxyThread();
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 THIRD"));
    EXPECT_THAT(LogLinesStartingWith(logDir.path(), {"Piloting Quodrix with"}),
                ElementsAre("Piloting Quodrix with [THIRD]"));
}

TEST_F(ProxyThreadTest, PilotQueuedBehindAStopFindsTheLinkDisposed) {
    StartSimulator({"--group", "Desk=Vista"});
    ASSERT_TRUE(RegisterPilotingModule("Desk", "Vista"));
    {
        auto hold = EnterSection(theProxyData.m_lock);
        StartProxyThread(true);
        theProxyData.m_pending = HandOverValue({}, kEverySlot, "VOD.L").state;
        Post(QXPROXY_MSG_STOP);
        Post(QXPROXY_MSG_PILOT);
    }
    ASSERT_TRUE(WaitForThreadEnd());
    StopProxyThread();
    EXPECT_THAT(PilotCalls(journal), IsEmpty());
    EXPECT_EQ(Count(kNotConnected), 1u);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Unadvise").size(), 1u);
    // Not sent, so still to be sent: by the next thread.
    EXPECT_TRUE(theProxyData.pilotPending());
}

// What production queues: a pass held in a terminal call while a request hands over a later value, which posts
// one pilot message. Both passes fail; the first failure's reconnection request finds a later pass run since it
// and is not acted on, the second one's reconnects once and pilots the later value once.
TEST_F(ProxyThreadTest, TwoPassesFailingInARowMakeOneReconnectionThatPilotsTheLaterValueOnce) {
    StartSimulator({"--group", "Desk=Vista", "--hang", "IApplication.get_Groups@1", "--fail",
                    "IApplication.get_Groups@1=0x800706BA", "--fail", "IApplication.get_Groups@2=0x800706BA"});
    ASSERT_TRUE(RegisterPilotingModule("Desk", "Vista"));
    StartProxyThread(true);
    PostPilotingValue("FIRST");
    ASSERT_TRUE(WaitForJournalCall(journal, "Velo.Hang")) << "the first pass was not held";
    PostPilotingValue("SECOND");
    ASSERT_TRUE(simulator.step());
    ASSERT_TRUE(WaitForPilotCount(journal, 1));
    ASSERT_TRUE(WaitForThreadEnd()) << "the thread did not end after its reconnection";
    StopProxyThread();

    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 SECOND"));
    EXPECT_EQ(Count(kRpcError), 2u);
    EXPECT_EQ(Count("Reconnection to Quodrix not made: a later piloting pass has run since the failure"), 1u);
    EXPECT_EQ(Count(kMaximumReached), 0u);
    // The connection and one reconnection.
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Advise").size(), 2u);
    EXPECT_EQ(reconnectCount, 0);
}

TEST_F(ProxyThreadTest, ReconnectionAtFiveStillConnectsAndPilotsWhatIsPendingAtSixItIsRefused) {
    StartSimulator({"--group", "Desk=Vista"});
    ASSERT_TRUE(RegisterPilotingModule("Desk", "Vista"));

    // The handlers run on this thread; their posts to the (absent) thread's id go nowhere.
    CQXProxy proxy;
    // A reconnection request from the last pass the thread ran, `count` reconnections after the last connection.
    auto reconnectAt = [&proxy](std::int32_t count) {
        reconnectCount = count;
        MSG reconnect{};
        reconnect.message = QXPROXY_MSG_RECONNECT;
        reconnect.wParam = proxy.m_link.m_passes;
        HandleProxyMessage(proxy, reconnect);
    };
    // The value put back by the failed pass.
    {
        auto guard = EnterSection(theProxyData.m_lock);
        theProxyData.m_pending = HandOverValue({}, kEverySlot, "VOD.L").state;
    }

    reconnectAt(5);
    EXPECT_EQ(reconnectCount, 0);
    EXPECT_TRUE(proxy.m_comInitialized);
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 VOD.L"));

    // With nothing pending (the value reached the windows) a reconnection connects again and pilots nothing.
    reconnectAt(0);
    EXPECT_TRUE(proxy.m_comInitialized);
    EXPECT_EQ(PilotCalls(journal).size(), 1u);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Advise").size(), 2u);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Unadvise").size(), 1u);

    reconnectAt(6);
    EXPECT_FALSE(proxy.m_comInitialized);
    EXPECT_EQ(PilotCalls(journal).size(), 1u);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Advise").size(), 2u);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Unadvise").size(), 2u);
    EXPECT_EQ(Count(kMaximumReached), 1u);

    // Only the low 16 bits of the start message's wParam are the force start.
    MSG start{};
    start.message = QXPROXY_MSG_START;
    start.wParam = 0x10000;
    HandleProxyMessage(proxy, start);
    EXPECT_EQ(Count(" forceStart value is 0"), 1u);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Advise").size(), 3u);
    MSG stop{};
    stop.message = QXPROXY_MSG_STOP;
    HandleProxyMessage(proxy, stop);
    EXPECT_FALSE(proxy.m_comInitialized);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Unadvise").size(), 3u);
}

TEST_F(ProxyThreadTest, TerminalClosingEndsTheThreadAndTheNextStartConnectsAfresh) {
    StartSimulator({"--group", "Desk=Vista"});
    StartProxyThread(true);
    const DWORD first = ThreadId();
    ASSERT_TRUE(WaitForJournalCall(journal, "IConnectionPoint.Advise"));
    ASSERT_TRUE(simulator.fireFrameClosing());
    ASSERT_TRUE(WaitForThreadEnd());
    EXPECT_EQ(Count("Quodrix is beeing closed"), 1u);
    EXPECT_EQ(JournalCalls(journal, "IConnectionPoint.Unadvise").size(), 1u);

    StartProxyThread(true);
    EXPECT_NE(ThreadId(), 0u);
    EXPECT_NE(ThreadId(), first);
    ASSERT_TRUE(WaitForJournalCall(journal, "IConnectionPoint.Advise", 2));
    EXPECT_EQ(Count(kStartReceived), 2u);
}

TEST_F(ProxyThreadTest, FailedConnectionEndsTheThread) {
    // No terminal runs and the class refuses to be created: the launch fails at once.
    registration.reset();
    registration = std::make_unique<SimulatorRegistration>(
        std::vector<std::string>{"--journal", journal, "--refuse-create=0x80004005"});
    ASSERT_TRUE(registration->ok()) << registration->output();
    StartProxyThread(true);
    ASSERT_TRUE(WaitForThreadEnd());
    StopProxyThread();
    EXPECT_THAT(LogLinesStartingWith(logDir.path(), {"Cannot connect", "connection to quodrix"}),
                ElementsAre("Cannot connect to Quodrix: a COM Exception occured (" + ComErrorText(E_FAIL) + ")",
                            "connection to quodrix not established"));
    EXPECT_THAT(CallFields(journal, "IClassFactory.CreateInstance", {"hr"}), ElementsAre("hr=0x80004005"));
    EXPECT_FALSE(startOnPilot);
    EXPECT_FALSE(terminalAvailable);
    // A piloting request now only stores its value.
    PostPilotingValue("VOD.L");
    EXPECT_EQ(ThreadId(), 0u);
}

// A pass gives way to a later value, but the next pass never does: under a stream of requests every other pass
// reaches the windows. Each pass is held at its first get_Kind while the next value is handed over.
TEST_F(ProxyThreadTest, APassGivesWayToALaterValueButNeverTwoPassesInARow) {
    StartSimulator({"--group", "Desk=Vista", "--hang", "IWindow.get_Kind@1", "--hang", "IWindow.get_Kind@2"});
    ASSERT_TRUE(RegisterPilotingModule("Desk", "Vista"));
    StartProxyThread(true);
    PostPilotingValue("A");
    ASSERT_TRUE(WaitForJournalCall(journal, "Velo.Hang", 1)) << "pass A was not held";
    PostPilotingValue("B");
    ASSERT_TRUE(simulator.step());
    ASSERT_TRUE(WaitForJournalCall(journal, "Velo.Hang", 2)) << "pass B was not held";
    PostPilotingValue("C");
    ASSERT_TRUE(simulator.step());
    ASSERT_TRUE(WaitForPilotCount(journal, 2));
    StopProxyThread();

    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 B", "IVistaWindow.Pilot G1W1 C"));
    EXPECT_THAT(LogLinesStartingWith(logDir.path(), {"Piloting pass with"}),
                ElementsAre("Piloting pass with [A] stopped: a later value is pending"));
}

// An ending thread asks the control window for a successor; by the time the window handles it, a pilot request
// may have taken the value. With nothing pending no thread starts: a forced start with nothing to pilot would
// launch a terminal (none runs here) for nobody.
TEST_F(ProxyThreadTest, AResumeWithNothingPendingStartsNoThread) {
    CApplication app;
    HostedWindow host("QXPilotProxyThreadTest", ControlWndProc, &app);
    ASSERT_NE(host.get(), nullptr);
    EXPECT_EQ(SendMessageA(host.get(), QXPROXY_MSG_RESUME_PILOT, 0, 0), 0);
    EXPECT_EQ(ThreadId(), 0u);
    EXPECT_EQ(Count(kStartReceived), 0u);
    EXPECT_THAT(TerminalPids(), IsEmpty());

    // With a value pending it does: here to a terminal started by hand.
    StartSimulator({"--group", "Desk=Vista"});
    ASSERT_TRUE(RegisterPilotingModule("Desk", "Vista"));
    PostPilotingValue("AGAIN");
    EXPECT_EQ(SendMessageA(host.get(), QXPROXY_MSG_RESUME_PILOT, 0, 0), 0);
    ASSERT_TRUE(WaitForPilotCount(journal, 1));
    EXPECT_THAT(PilotCalls(journal), ElementsAre("IVistaWindow.Pilot G1W1 AGAIN"));
    StopProxyThread();
}

// A terminal closing heard by a thread that is no longer the registered one (given up on, or ending while a
// successor runs) stops that thread, never the successor.
TEST_F(ProxyThreadTest, AClosingHeardByAThreadNoLongerRegisteredStopsThatThreadNotItsSuccessor) {
    StartSimulator({"--group", "Desk=Vista"});
    StartProxyThread(true);
    ASSERT_TRUE(WaitForJournalCall(journal, "IConnectionPoint.Advise"));
    const DWORD first = ThreadId();
    // The successor: this test's thread, with a message queue.
    MSG message;
    PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    {
        auto guard = EnterSection(theProxyData.m_lock);
        theProxyData.m_threadId = GetCurrentThreadId();
    }
    ASSERT_TRUE(simulator.fireFrameClosing());
    const bool firstLetGo = WaitForJournalCall(journal, "IConnectionPoint.Unadvise");
    const bool successorStopped =
        PeekMessageA(&message, reinterpret_cast<HWND>(-1), QXPROXY_MSG_STOP, QXPROXY_MSG_STOP, PM_REMOVE) != FALSE;
    {
        auto guard = EnterSection(theProxyData.m_lock);
        theProxyData.m_threadId = first;
    }
    EXPECT_TRUE(firstLetGo) << "the thread that heard the closing did not let go of the terminal";
    EXPECT_FALSE(successorStopped) << "the closing was sent to the successor";
    StopProxyThread();
}

}  // namespace
