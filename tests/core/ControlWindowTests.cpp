// The control window's procedure driven in-process, for what cannot be done to a daemon from outside.
#include "tests/support/HostedControlWindow.h"

#include "daemon/proxy/ProxyData.h"

#include <algorithm>
#include <functional>
#include <new>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace qxtest;

namespace {

// A class of another name than the daemon's, so that no client mistakes this window for a daemon.
constexpr char kTestClass[] = "QXPilotControlWindowTest";

class ControlWindowTest : public HostedControlWindowTest {
protected:
    ControlWindowTest() : HostedControlWindowTest(kTestClass) {}
    bool QuitPosted() {
        MSG msg;
        return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    }
};

TEST_F(ControlWindowTest, CreationBindsTheApplication) {
    EXPECT_EQ(app.window, window);
    EXPECT_EQ(reinterpret_cast<CApplication*>(GetWindowLongPtrA(window, GWLP_USERDATA)), &app);
}

TEST_F(ControlWindowTest, CloseIsRefusedAndDestructionShutsDown) {
    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(QuitPosted());

    DestroyWindow(window);
    EXPECT_TRUE(QuitPosted());
    EXPECT_EQ(app.window, nullptr);
    EXPECT_THAT(LogTexts(logDir.path()), ::testing::Contains("Control window destroyed, stopping QXPilot"));
}

TEST_F(ControlWindowTest, CopyDataReturnsZeroHandledOrNot) {
    ModuleRequest module{};
    CopyField(module.moduleName, "Desk");
    CopyField(module.windowKind, "Teletype");
    COPYDATASTRUCT data{PILOT_REQ_ADD_MODULE, sizeof module, &module};
    EXPECT_EQ(SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
    EXPECT_THAT(LogTexts(logDir.path()), ::testing::Contains("Invalid Piloting Module: Teletype"));
    data.dwData = 77;
    EXPECT_EQ(SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
    EXPECT_EQ(SendMessageA(window, WM_COPYDATA, 0, 0), 0);
    EXPECT_FALSE(QuitPosted());
}

// A pilot-windows request is answered: accepted and handed on as a pilot request (its kinds in one line), or
// refused with the reason logged.
// Never 0, which is what a daemon that does not know the request answers.
TEST_F(ControlWindowTest, PilotWindowsRequestsAreAnsweredAndLogged) {
    const bool savedStartOnPilot = startOnPilot;
    startOnPilot = false;  // no proxy thread, no terminal: the value stays pending
    PilotWindowsRequest record{};
    record.pilot.place = 99;
    record.pilot.market = 1;
    CopyField(record.pilot.symbol, "KINDS");
    record.windowKinds = 1u << 2 | 1u << 6;
    EXPECT_EQ(Request(PILOT_REQ_PILOT_WINDOWS, &record, sizeof record), static_cast<LRESULT>(PILOT_ANSWER_ACCEPTED));
    record.windowKinds = 1u << 12;
    EXPECT_EQ(Request(PILOT_REQ_PILOT_WINDOWS, &record, sizeof record),
              static_cast<LRESULT>(PILOT_ANSWER_UNKNOWN_KINDS));
    EXPECT_EQ(Request(PILOT_REQ_PILOT_WINDOWS, &record, sizeof record.pilot), static_cast<LRESULT>(PILOT_ANSWER_REFUSED));
    EXPECT_EQ(Request(PILOT_REQ_PILOT_WINDOWS, nullptr, 0), static_cast<LRESULT>(PILOT_ANSWER_REFUSED));
    startOnPilot = savedStartOnPilot;

    auto texts = LogTexts(logDir.path());
    auto asked = std::find(texts.begin(), texts.end(), "Pilot request for window kinds [FullQuote,Chart]");
    ASSERT_NE(asked, texts.end());
    ASSERT_GE(texts.end() - asked, 2);
    EXPECT_EQ(*(asked + 1), "The Verid was not found") << "then handled as a pilot request";
    EXPECT_THAT(texts, ::testing::IsSupersetOf(
                           {"Malformed request 5 ignored: window kinds 0x00001000 hold unknown kinds 0x00001000",
                            "Malformed request 5 ignored: 124 bytes received, 128 expected",
                            "Malformed request 5 ignored: no record"}));
    // Kinds are told apart: no daemon line says otherwise any more.
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "Window kinds are not told apart yet: the value goes to every registered kind"),
              0);
}

// The stop destroys the window before it answers: a window always means a daemon that serves, and nothing
// sent afterwards can reach a daemon that goes down (the sender finds no window, or its send fails).
TEST_F(ControlWindowTest, AStopDestroysTheWindowBeforeItAnswersAndNothingReachesItAfterwards) {
    ASSERT_EQ(Request(PILOT_REQ_STOP, nullptr, 0), 0);
    EXPECT_TRUE(QuitPosted());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(app.window, nullptr);
    EXPECT_TRUE(app.stopHandled);

    StartRequest start{};
    CopyField(start.address, "127.0.0.1");
    start.port = 7001;
    ModuleRequest module{};
    CopyField(module.moduleName, "Desk");
    CopyField(module.windowKind, "Vista");
    PilotRequest pilot{};
    pilot.place = 25;
    CopyField(pilot.symbol, "LATE");
    struct Case {
        ULONG_PTR code;
        const void* data;
        DWORD size;
    };
    const Case cases[] = {
        {PILOT_REQ_PILOT, &pilot, sizeof pilot},
        {PILOT_REQ_START_TERMINAL, &start, sizeof start},
        {PILOT_REQ_ADD_MODULE, &module, sizeof module},
        {PILOT_REQ_STOP, nullptr, 0},
    };
    const std::vector<std::string> before = LogTexts(logDir.path());
    for (const Case& c : cases) EXPECT_EQ(Request(c.code, c.data, c.size), 0);
    PilotWindowsRequest windows{};
    windows.pilot = pilot;
    windows.windowKinds = 1u << 1;
    // The send itself fails (no window): the library reports that, never an answer of the daemon's.
    EXPECT_EQ(Request(PILOT_REQ_PILOT_WINDOWS, &windows, sizeof windows), 0);

    // Our own stop, not a destruction from outside; and not one line from the requests sent afterwards.
    EXPECT_THAT(before, ::testing::Not(::testing::Contains("Control window destroyed, stopping QXPilot")));
    EXPECT_EQ(LogTexts(logDir.path()), before);
    EXPECT_EQ(theProxyData.threadId(), 0u);
    EXPECT_FALSE(app.startedOnDemand);
    EXPECT_FALSE(QuitPosted());
    auto guard = EnterSection(theProxyData.m_lock);
    EXPECT_TRUE(theProxyData.m_modules.empty());
}

// Nothing unwinds into the system's dispatch: a request that throws is logged and the daemon goes on.
TEST_F(ControlWindowTest, AnExceptionInAHandlerIsLoggedAndServingGoesOn) {
    const struct {
        std::function<void()> handler;
        const char* line;
    } cases[] = {
        {[] { throw std::bad_alloc(); }, "Request 3 could not be handled (std::bad_alloc)"},
        {[] { throw 42; }, "Request 3 could not be handled (an unknown exception)"},
    };
    for (const auto& c : cases) {
        EXPECT_NO_THROW(HandleRequestGuarded(PILOT_REQ_PILOT, c.handler));
        EXPECT_THAT(LogTexts(logDir.path()), ::testing::Contains(c.line));
    }
}

}  // namespace
