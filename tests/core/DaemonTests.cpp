// The daemon as a real process: lifecycle, single instance, request dispatch and its log.
#include "common/QXRequests.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace qxtest;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

// Counts exact whole-line matches, so a test can tell "logged once" from "logged twice".
int Count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// Each test gets its own log folder and daemon. SetUp first kills any daemon left running, so
// window lookups and the single-instance check meet only this test's process.
class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override { KillStrayDaemon(); }

    // Starts the daemon with its log in the test's folder; the message marks a daemon that never
    // brought up its window.
    void StartDaemon() { ASSERT_TRUE(daemon.startWithLog(logDir.path())) << "daemon did not come up"; }

    // Sends a marker request and waits for it to appear in the log. Its arrival proves the daemon
    // still serves, and that every request sent before it has been handled.
    void ExpectServing(const std::string& marker) { ASSERT_TRUE(SendLogMarker(logDir.path(), marker)) << marker; }

    TempDir logDir;
    Daemon daemon;
};

TEST_F(DaemonTest, StopRequestEndsTheDaemonWithExitCodeZero) {
    StartDaemon();
    // A stop request ends the process with exit code 0.
    ASSERT_EQ(daemon.stop(), 0u);
    auto texts = LogTexts(logDir.path());
    // At least ten header lines (indices 0-9), the start line, and the two closing lines.
    ASSERT_GE(texts.size(), 13u);
    EXPECT_EQ(texts[0], "<start-header>");
    EXPECT_EQ(texts[9], "<end-header>");
    EXPECT_EQ(texts[10], "Starting QXPilot");
    EXPECT_THAT(std::vector<std::string>(texts.end() - 2, texts.end()),
                ElementsAre("Exiting QXPilot", "Closing log file."));
    // No window of the daemon's class remains after the stop.
    EXPECT_EQ(DaemonWindowPid(), 0u);
}

TEST_F(DaemonTest, SecondInstanceLogsAndExitsWhileTheFirstServes) {
    StartDaemon();
    // A second daemon sharing the first one's log folder; the program path is quoted in case it
    // holds a blank.
    RunResult second = RunProgram("\"" + BinPath("QXPilotSt.exe") + "\" -log_path=" + logDir.path());
    ASSERT_TRUE(second.finished);
    // Its exit code compares as -1 once cast to int.
    EXPECT_EQ(static_cast<int>(second.exitCode), -1);
    // The control window still belongs to the first daemon's process.
    EXPECT_EQ(DaemonWindowPid(), daemon.pid());

    auto texts = LogTexts(logDir.path());
    // The second daemon's whole life, appended to the same file.
    auto warning = std::find(texts.begin(), texts.end(), "QXPilot already running, Existing.");
    ASSERT_NE(warning, texts.end());
    // The second daemon wrote a full header and its start line before the warning, so its whole
    // life lies inside the same file.
    EXPECT_EQ(*(warning - 1), "Starting QXPilot");
    EXPECT_EQ(*(warning - 2), "<end-header>");
    ASSERT_GE(texts.end() - warning, 3);
    EXPECT_EQ(*(warning + 1), "Exiting QXPilot");
    EXPECT_EQ(*(warning + 2), "Closing log file.");
    // Two headers in the file, one for each daemon.
    EXPECT_EQ(Count(texts, "<start-header>"), 2);

    ExpectServing("StillHere");
    EXPECT_EQ(daemon.stop(), 0u);
}

TEST_F(DaemonTest, UnknownCodesAreIgnored) {
    StartDaemon();
    // 324 bytes, the start record's size, all 'Q' with no terminator. Each unknown code is sent
    // once with this full record and once with no record.
    unsigned char bytes[324] = {};
    std::memset(bytes, 'Q', sizeof bytes);
    // None of these codes is one of the handled codes 1-5.
    for (ULONG_PTR code : {0u, 6u, 7u, 0x10000u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(SendRequest(code, bytes, sizeof bytes));
        EXPECT_TRUE(SendRequest(code, nullptr, 0));
    }
    ExpectServing("AfterUnknownCodes");
    auto texts = LogTexts(logDir.path());
    // Nothing but the probe since the start.
    auto started = std::find(texts.begin(), texts.end(), "Starting QXPilot");
    ASSERT_NE(started, texts.end());
    // Only two lines follow from the start line onward: the start line itself and the marker. No
    // unknown code wrote anything.
    EXPECT_EQ(texts.end() - started, 2);
}

TEST_F(DaemonTest, MalformedRecordsAreLoggedOnceAndIgnored) {
    StartDaemon();
    unsigned char bytes[400] = {};
    // 323 bytes is one short of the start record; the next send claims 324 bytes but carries no
    // record.
    EXPECT_TRUE(SendRequest(PILOT_REQ_START_TERMINAL, bytes, 323));
    EXPECT_TRUE(SendRequest(PILOT_REQ_START_TERMINAL, nullptr, 324));
    EXPECT_TRUE(SendRequest(PILOT_REQ_ADD_MODULE, bytes, 10));
    EXPECT_TRUE(SendRequest(PILOT_REQ_PILOT, bytes, 123));
    EXPECT_TRUE(SendRequest(PILOT_REQ_PILOT, nullptr, 0));
    // The marker ensures all five malformed requests were handled before the log is read.
    ExpectServing("AfterMalformed");

    auto texts = LogTexts(logDir.path());
    // Each malformed request writes exactly one line, naming received against expected size or a
    // missing record.
    EXPECT_EQ(Count(texts, "Malformed request 1 ignored: 323 bytes received, 324 expected"), 1);
    EXPECT_EQ(Count(texts, "Malformed request 1 ignored: no record"), 1);
    EXPECT_EQ(Count(texts, "Malformed request 2 ignored: 10 bytes received, 64 expected"), 1);
    EXPECT_EQ(Count(texts, "Malformed request 3 ignored: 123 bytes received, 124 expected"), 1);
    EXPECT_EQ(Count(texts, "Malformed request 3 ignored: no record"), 1);
    // The short start request was not carried out.
    EXPECT_EQ(Count(texts, " Quodrix started on demand"), 0);
    // Every line is at least the logger's 18-column prefix long; a shorter one would be a line
    // broken apart while being written.
    for (const std::string& line : SplitLines(ReadFileText(FindLogFile(logDir.path()))))
        EXPECT_GE(line.size(), 18u) << "torn line [" << line << "]";
}

TEST_F(DaemonTest, UnterminatedFieldsAreReadWithinTheirWidth) {
    StartDaemon();
    ModuleRequest module;
    // Both fields are filled to their width, so a reader that ran past a field would read on into
    // the next.
    std::memset(&module, 'K', sizeof module);  // no terminator in either field
    EXPECT_TRUE(SendRequest(PILOT_REQ_ADD_MODULE, &module, sizeof module));
    // The logged kind stops at 32 characters, its field's width.
    EXPECT_TRUE(WaitForLogText(logDir.path(), "Invalid Piloting Module: " + std::string(32, 'K')));
    ExpectServing("AfterUnterminated");
}

TEST_F(DaemonTest, RawSenderToolReachesTheDaemon) {
    StartDaemon();
    // The raw sender tool builds and sends a module record; the logged "Gadget" kind proves it
    // reached the daemon.
    RunResult sent = RunProgram("\"" + BinPath("qxsend.exe") + "\" module --cstr 0 Trader --text 32 Gadget --cb 64");
    ASSERT_TRUE(sent.finished);
    EXPECT_EQ(sent.exitCode, 0u) << sent.output;
    EXPECT_TRUE(WaitForLogText(logDir.path(), "Invalid Piloting Module: Gadget"));
    // A code-3 request of only 16 bytes, logged against the 124 expected.
    RunResult shortOne = RunProgram("\"" + BinPath("qxsend.exe") + "\" 3 --size 16");
    EXPECT_EQ(shortOne.exitCode, 0u) << shortOne.output;
    EXPECT_TRUE(WaitForLogText(logDir.path(), "Malformed request 3 ignored: 16 bytes received, 124 expected"));
    RunResult stop = RunProgram("\"" + BinPath("qxsend.exe") + "\" stop");
    EXPECT_EQ(stop.exitCode, 0u);
    // The stop sent by the tool ends the daemon with 0 within 20 seconds.
    EXPECT_EQ(daemon.process().wait(std::chrono::seconds(20)), 0u);
    RunResult none = RunProgram("\"" + BinPath("qxsend.exe") + "\" stop");
    // With no daemon left running, the tool's stop exits with 100 instead of 0.
    EXPECT_EQ(none.exitCode, 100u);
}

TEST_F(DaemonTest, FirstStartRequestIsCarriedOutOnce) {
    StartDaemon();
    StartRequest start{};
    CopyField(start.address, "127.0.0.1");
    start.port = 7001;
    // The same start request is sent twice; the counts below show that only the first is carried
    // out.
    EXPECT_TRUE(SendRequest(PILOT_REQ_START_TERMINAL, &start, sizeof start));
    EXPECT_TRUE(SendRequest(PILOT_REQ_START_TERMINAL, &start, sizeof start));
    ExpectServing("AfterStarts");
    auto texts = LogTexts(logDir.path());
    EXPECT_EQ(Count(texts, "Request for opening quodrix received from Tolvane"), 1);
    EXPECT_EQ(Count(texts, " Quodrix started on demand"), 1);
}

TEST_F(DaemonTest, CloseMessageFromOutsideIsRefused) {
    StartDaemon();
    // The daemon's window is found by its class name alone.
    HWND window = FindWindowA(kControlWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
    // The close is refused, so the window stays and the daemon goes on serving.
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    ExpectServing("AfterClose");
    EXPECT_EQ(daemon.stop(), 0u);
}

TEST_F(DaemonTest, WithoutLogPathTheLogLandsInTheWorkingDirectory) {
    TempDir cwd;
    // No options at all, run in a fresh working directory.
    ASSERT_TRUE(daemon.start("", cwd.path()));
    ASSERT_EQ(daemon.stop(), 0u);
    std::string log = FindLogFile(cwd.path());
    ASSERT_FALSE(log.empty());
    EXPECT_NE(ReadFileText(log).find("Starting QXPilot"), std::string::npos);
}

TEST_F(DaemonTest, QuotedLogPathWithABlank) {
    std::string spaced = logDir.path() + "\\my logs";
    ASSERT_TRUE(CreateDirectoryA(spaced.c_str(), nullptr));
    // Quoted, the blank stays inside the path.
    ASSERT_TRUE(daemon.start("-log_path=\"" + spaced + "\""));
    ASSERT_EQ(daemon.stop(), 0u);
    EXPECT_FALSE(FindLogFile(spaced).empty());
}

TEST_F(DaemonTest, UnquotedLogPathIsCutAtTheBlank) {
    std::string my = logDir.path() + "\\my";
    ASSERT_TRUE(CreateDirectoryA(my.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((my + " logs").c_str(), nullptr));
    // Unquoted, the option ends at the blank, so the log goes into "my" and "my logs" stays empty.
    ASSERT_TRUE(daemon.start("-log_path=" + my + " logs"));
    ASSERT_EQ(daemon.stop(), 0u);
    EXPECT_FALSE(FindLogFile(my).empty());
    EXPECT_TRUE(FindLogFile(my + " logs").empty());
}

TEST_F(DaemonTest, UnopenableLogDirectoryStillServes) {
    // The option opens a quote that never closes. The daemon cannot open a log there, yet it still
    // owns the control window and stops with 0.
    ASSERT_TRUE(daemon.start("-log_path=\"" + logDir.path() + "\\never closed"));
    EXPECT_EQ(DaemonWindowPid(), daemon.pid());
    EXPECT_EQ(daemon.stop(), 0u);
}

}  // namespace
