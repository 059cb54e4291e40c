// qxpilot's client commands as an operator runs them: a whole session against the real daemon, the bytes each
// command puts on the wire from its own process, and the exit statuses and messages of failures.
#include "client/IQXPilotSt.h"
#include "common/QXRequests.h"
#include "tests/client/RecordingReceiver.h"
#include "tests/client/WireBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

using namespace qxtest;

namespace {

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The daemon that a qxpilot command started, stopped (or killed) by its process id when the test ends.
class DaemonByPid {
public:
    // Opens the process only for a non-zero pid, so a DaemonWindowPid() of 0 (no daemon window
    // found) gives an object whose valid() is false. SYNCHRONIZE is needed for the waits and
    // PROCESS_TERMINATE for the fallback kill. A failed OpenProcess also leaves the handle null.
    explicit DaemonByPid(DWORD pid)
        : m_pid(pid), m_process(pid ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid) : nullptr) {}
    // Teardown has two stages. A process that is still running is first asked to stop through
    // StopDaemon, but only while the daemon window still belongs to this pid, so a different
    // daemon is never stopped by this guard. It then gets up to 10 s to exit.
    ~DaemonByPid() {
        if (m_process == nullptr) return;
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT && DaemonWindowPid() == m_pid &&
            StopDaemon() == IQXP_OK)
            WaitForSingleObject(m_process, 10000);
        // Anything still alive after that stop, or whose stop was skipped, is terminated with exit
        // code 0xDEAD and waited on again. The next test's SetUp then starts without it.
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process, 0xDEAD);
            WaitForSingleObject(m_process, 10000);
        }
        CloseHandle(m_process);
    }
    // Copying is deleted because the destructor closes the handle, and two copies would close it
    // twice.
    DaemonByPid(const DaemonByPid&) = delete;
    DaemonByPid& operator=(const DaemonByPid&) = delete;

    bool valid() const { return m_process != nullptr; }
    // Waits up to 30 s and returns the exit code. The result is empty without a handle or when the
    // wait ends any other way, and an empty optional compares unequal to every expected code.
    std::optional<DWORD> waitForExit() const {
        if (m_process == nullptr || WaitForSingleObject(m_process, 30000) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        return code;
    }

private:
    DWORD m_pid;
    HANDLE m_process;
};

class QxpilotTest : public ::testing::Test {
protected:
    // Every test starts without a daemon from an earlier run, because several tests assert
    // DaemonWindowPid() is 0 or start a daemon of their own.
    void SetUp() override { KillStrayDaemon(); }
};

TEST_F(QxpilotTest, DrivesAWholeSessionByHand) {
    TempDir dir;
    std::string config = dir.file("qxpilot.dat");
    // One section with Place=25, the place that the pilot steps below ask for.
    WriteFileText(config, "[Extension_A]\r\nPlace=25\r\nQXSymbol=SYMBOL\r\nQXExtension=.XP\r\n");

    RunResult started = RunQxpilot("start-daemon --log-dir " + dir.path());
    ASSERT_TRUE(started.finished);
    // The guard is built before the exit status is asserted, so a daemon started by a command that
    // then reports failure is still stopped or killed when the test returns early.
    DaemonByPid daemon(DaemonWindowPid());
    ASSERT_EQ(started.exitCode, 0u) << started.output;
    ASSERT_TRUE(daemon.valid());
    EXPECT_TRUE(MatchesPattern(started.output, "daemon started and ready: .*QXPilotSt\\.exe, log directory ")) << started.output;

    struct Step {
        std::string arguments;
        std::string output;  // regex
    };
    // The steps run in order against the one daemon started above. The second add-module names a
    // kind the daemon rejects: the command still exits 0, and the rejection shows only in the log.
    // The --windows list "chart, Vista" is reported as Vista,Chart, whatever order and letter case
    // it was given in.
    const Step steps[] = {
        {"start 127.0.0.1 7001 " + Quoted(config), "start request sent: terminal server 127\\.0\\.0\\.1:7001"},
        {"add-module Trader Vista", "module request sent: Trader pilots Vista"},
        {"add-module Trader Hologram", "module request sent: Trader pilots Hologram"},
        {"pilot --place 25 --market 1 --symbol ABC --isin=XS0000000017",
         "pilot request sent: place 25, market 1, symbol ABC, isin XS0000000017"},
        {"pilot --windows \"chart, Vista\" --place 25 --market 1 --symbol WIN",
         "pilot request sent: place 25, market 1, symbol WIN, window kinds Vista,Chart"},
        {"stop", "stop request sent"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arguments);
        RunResult result = RunQxpilot(step.arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_TRUE(MatchesPattern(result.output, step.output)) << result.output;
    }
    // The final stop step ends the daemon, whose process must exit with code 0 within the 30 s
    // wait.
    EXPECT_EQ(daemon.waitForExit(), 0u);

    // Log lines read back from the folder given to start-daemon with --log-dir.
    auto texts = LogTexts(dir.path());
    EXPECT_TRUE(Contains(texts, "Starting QXPilot"));
    EXPECT_TRUE(Contains(texts, "Invalid Piloting Module: Hologram"));
    EXPECT_TRUE(Contains(texts, "Pilot request for window kinds [Vista,Chart]"));
    // The size check keeps texts.size() - 2 from wrapping below zero. The check below then
    // requires exactly one log line after "Exiting QXPilot".
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Exiting QXPilot");

    // With the daemon gone, a second stop finds none and exits with 100, the no-daemon status the
    // failure test also expects.
    RunResult again = RunQxpilot("stop");
    EXPECT_EQ(again.exitCode, 100u);
    EXPECT_TRUE(MatchesPattern(again.output, "qxpilot stop: no QXPilot daemon is running .*\\(code 100\\)")) << again.output;
}

TEST_F(QxpilotTest, EachCommandPutsItsArgumentsOnTheWireFromItsOwnProcess) {
    // The receiver is a window of the daemon's class in this test process, so each qxpilot child
    // process sends its WM_COPYDATA here instead of to a daemon. Answering PILOT_ANSWER_ACCEPTED
    // lets the --windows cases exit 0.
    RecordingReceiver receiver;
    ASSERT_TRUE(receiver.ready());
    receiver.answerWith(PILOT_ANSWER_ACCEPTED);
    struct Case {
        std::string arguments;
        ULONG_PTR code;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"start 10.1.2.3 7001 cfg.dat", 1,
         WireBytes(wire::kStartSize).text(0, 64, "10.1.2.3").int32(64, 7001).text(68, 256, "cfg.dat").bytes()},
        {"start 10.1.2.3 -7", 1, WireBytes(wire::kStartSize).text(0, 64, "10.1.2.3").int32(64, -7).bytes()},
        {"add-module Trader All", 2, WireBytes(wire::kModuleSize).text(0, 32, "Trader").text(32, 32, "All").bytes()},
        {"pilot --place 25 --code-middle 7 --market=1 --extra-number 0x10 --symbol ABC --extra-code XC --group G1 "
         "--isin XS0000000017 --currency EUR --credit-class CC --underlying UND",
         3,
         WireBytes(wire::kPilotSize)
             .int32(0, 25).int32(4, 7).int32(8, 1).int32(12, 16)
             .text(16, 33, "ABC").text(49, 11, "XC").text(60, 6, "G1").text(66, 13, "XS0000000017")
             .text(79, 4, "EUR").text(83, 6, "CC").text(89, 33, "UND")
             .bytes()},
        {"pilot", 3, WireBytes(wire::kPilotSize).bytes()},
        {"pilot --windows Chart,vista --place 25 --market=1 --symbol ABC", 5,
         WireBytes(wire::kPilotWindowsSize)
             .int32(0, 25).int32(8, 1).text(16, 33, "ABC")
             .int32(wire::kWindowKindsOffset, wire::kChartBit | wire::kVistaBit)
             .bytes()},
        {"pilot --windows=All", 5,
         WireBytes(wire::kPilotWindowsSize).int32(wire::kWindowKindsOffset, wire::kAllBit).bytes()},
        {"stop", 4, {}},
    };
    // The expected single byte 0xE9 for é holds only under ANSI code page 1252, so this case is
    // added only there.
    if (GetACP() == 1252) {
        cases.push_back({"start --utf8 10.1.2.3 1 caf\xE9.dat", 1,
                         WireBytes(wire::kStartSize).text(0, 64, "10.1.2.3").int32(64, 1).text(68, 256, "caf\xE9.dat")
                             .bytes()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Clearing first makes requests() hold only this command's sends. Exactly one is required,
        // so a command that sends twice or not at all fails.
        receiver.clear();
        RunResult result = RunQxpilot(c.arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u) << result.output;
        auto requests = receiver.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(SameRequest(requests[0], c.code, c.bytes));
    }
}

TEST_F(QxpilotTest, FailuresExitWithTheReturnCodeAndSayWhy) {
    // Most cases expect the no-daemon status 100, and the last check requires that no command
    // started a daemon, so none may be running at the start.
    ASSERT_EQ(DaemonWindowPid(), 0u);
    struct Case {
        std::string arguments;
        DWORD exitCode;
        std::string output;  // regex
    };
    // 100 is no daemon. 0xFFFFFFFF is the code -1 read as an unsigned exit status. 102 is a daemon
    // process that could not be created, 107 an empty executable path, 2 an argument error with
    // the usage line, and 0 help or last-error. "pilot --windows Chart --place 1" parses, so it
    // reaches the daemon lookup and gets 100. The malformed lists stop with 2 before the lookup.
    const Case cases[] = {
        {"stop", 100, "qxpilot stop: no QXPilot daemon is running.*\\(code 100\\)"},
        {"add-module Trader Vista", 100, "qxpilot add-module: no QXPilot daemon.*\\(code 100\\)"},
        {"pilot --place 1", 100, "qxpilot pilot: no QXPilot daemon.*\\(code 100\\)"},
        {"start 1.2.3.4 5 c.dat", 100, "qxpilot start: no QXPilot daemon.*\\(code 100\\)"},
        {"start --utf8 1.2.3.4 5", 0xFFFFFFFF, "configuration file name is missing or empty \\(code -1\\)"},
        {"start-daemon --exe C:\\nonexistent\\QXPilotSt.exe", 102,
         "could not be created \\(code 102\\); the thread's last error is system error \\d+: "},
        {"start-daemon --utf8 --exe \"\"", 107, "executable path is empty \\(code 107\\)"},
        {"last-error", 0, "last system error of this process: 0 \\(none\\)"},
        {"last-error 2", 0, "system error 2: \\S"},
        // Argument errors: status 2, the problem and the usage line.
        {"start 1.2.3.4", 2, "ADDRESS and PORT are required[\\s\\S]*usage: qxpilot start ADDRESS PORT"},
        {"start 1.2.3.4 port", 2, "PORT must be a 32-bit number, not 'port'"},
        {"start 1.2.3.4 99999999999", 2, "PORT must be a 32-bit number"},
        {"add-module OnlyOne", 2, "MODULE and KIND are required"},
        {"pilot --place", 2, "--place needs a number"},
        {"pilot --market x", 2, "--market must be a 32-bit number, not 'x'"},
        {"pilot --colour red", 2, "unexpected argument '--colour'"},
        {"pilot --windows Chart --place 1", 100, "qxpilot pilot: no QXPilot daemon.*\\(code 100\\)"},
        {"pilot --windows", 2, "--windows needs a list of window kinds"},
        {"pilot --windows Vista,Hologram", 2, "'Hologram' is no window kind \\(Vista, FullQuote"},
        {"pilot --windows Vista,,Chart", 2, "holds an empty item"},
        {"pilot --windows \"\"", 2, "--windows names no window kind"},
        {"start-daemon --exe", 2, "--exe needs a path"},
        {"stop now", 2, "takes no arguments"},
        {"last-error x", 2, "CODE must be a number"},
        // Help.
        {"stop --help", 0, "usage: qxpilot stop"},
        {"pilot -h", 0, "usage: qxpilot pilot \\[--windows KINDS\\][\\s\\S]*--credit-class[\\s\\S]*PilotQuodrixWindows"
                        "[\\s\\S]*109 a daemon older than the request"},
        // Where a bare configuration name is looked for: the Windows folder, never the current directory.
        {"start --help", 0, "a bare name is looked for in\\s+the Windows folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        RunResult result = RunQxpilot(c.arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE(MatchesPattern(result.output, c.output)) << result.output;
    }
    // A start-daemon case that unexpectedly succeeded would leave a window behind, which this
    // catches.
    EXPECT_EQ(DaemonWindowPid(), 0u) << "no command may leave a daemon behind";
}

// pilot --windows exits with what the daemon answered: 109 and why for a daemon that does not know the request.
TEST_F(QxpilotTest, PilotWindowsExitsWithTheDaemonsAnswer) {
    RecordingReceiver receiver;
    ASSERT_TRUE(receiver.ready());
    struct Case {
        LRESULT answer;
        DWORD exitCode;
        std::string output;  // regex
    };
    // Each daemon answer maps to one exit status: ACCEPTED to 0, a plain 0 (what an older daemon
    // returns) to 109, UNKNOWN_KINDS to 108 and REFUSED to 110.
    const Case cases[] = {
        {PILOT_ANSWER_ACCEPTED, 0, "pilot request sent: .*window kinds Chart"},
        {0, 109, "qxpilot pilot: the daemon did not confirm the request: it is older than this library .*\\(code 109\\)"},
        {PILOT_ANSWER_UNKNOWN_KINDS, 108, "the daemon does not know one of the window kinds.*\\(code 108\\)"},
        {PILOT_ANSWER_REFUSED, 110, "the daemon refused the request .*\\(code 110\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        receiver.clear();
        receiver.answerWith(c.answer);
        RunResult result = RunQxpilot("pilot --windows Chart --place 25 --symbol ABC");
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE(MatchesPattern(result.output, c.output)) << result.output;
        // Exactly one request arrives for every answer, so the status comes from the answer and
        // not from a send that failed.
        EXPECT_EQ(receiver.requests().size(), 1u);
    }
}

TEST_F(QxpilotTest, WithoutTheLibraryBesideItQxpilotSaysSo) {
    // The copy sits alone in an empty folder without the library it loads, so even "stop" must
    // fail with status 3 and name IQXPilotSt.dll.
    TempDir alone;
    std::string copy = alone.file("qxpilot.exe");
    ASSERT_TRUE(CopyFileA(BinPath("qxpilot.exe").c_str(), copy.c_str(), FALSE));
    RunResult result = RunProgram(Quoted(copy) + " stop");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 3u);
    EXPECT_TRUE(MatchesPattern(result.output, "qxpilot: cannot load .*IQXPilotSt\\.dll: system error")) << result.output;
}

// The SDK's C example (examples/c/session.c), compiled as C against the header and the import library, in a
// folder laid out as the kit (bin\x64\QXPilotSt.exe, examples\desk.dat). Its log folder holds a blank, which
// the example must quote for the log to land there; the lookup in the log shows it loaded desk.dat by its full
// path (a bare name would have found no configuration). No terminal here: the package test follows the value
// to the simulator's window.
TEST_F(QxpilotTest, TheCExampleRunsASession) {
    TempDir sdk;
    // The folder laid out as the kit described above, plus a log folder whose name holds a blank.
    for (const char* folder : {"bin", "bin\\x64", "examples", "logs here"})
        ASSERT_TRUE(CreateDirectoryA(sdk.file(folder).c_str(), nullptr)) << folder;
    ASSERT_TRUE(CopyFileA(BinPath("QXPilotSt.exe").c_str(), sdk.file("bin\\x64\\QXPilotSt.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(BinPath("examples\\desk.dat").c_str(), sdk.file("examples\\desk.dat").c_str(), FALSE));
    const std::string logDir = sdk.file("logs here");
    // Each path is quoted because the log folder's name holds a blank, and the temporary folder's
    // path may hold one too.
    RunResult result = RunProgram(Quoted(BinPath("client_c_example.exe")) + " " + Quoted(sdk.path()) + " " +
                                  Quoted(logDir));
    // The guard is built from whatever daemon window exists after the example. A daemon the
    // example left running is stopped when the test ends, and with none the pid is 0 and the guard
    // does nothing.
    DaemonByPid leftover(DaemonWindowPid());
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    // The log file is named qxpilotst_ followed by eight digits and .log, inside the blank-holding
    // folder.
    EXPECT_TRUE(MatchesPattern(result.output, "Daemon log: .*logs here\\\\qxpilotst_[0-9]{8}\\.log")) << result.output;
    auto texts = LogTexts(logDir);
    EXPECT_TRUE(Contains(texts, "Starting QXPilot"));
    // Place 25 and market 1 with DEFAULT for the other keys: the lookup matched the piloting key
    // for desk.dat.
    EXPECT_TRUE(Contains(texts, "Piloting key found on : place [25], market [1], credit class [DEFAULT], "
                                "underlying [DEFAULT] and group [DEFAULT]"));
    EXPECT_TRUE(Contains(texts, "Exiting QXPilot"));
}

}  // namespace
