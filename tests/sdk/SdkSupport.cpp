/*
 * Helpers for the SDK tests of both architectures: they locate a program of either build, run the
 * calls program against a recording receiver, check the output of the calling-convention program,
 * and drive one whole qxpilot session against the registered simulator. RunMixedSession writes a
 * config and journal in a temporary directory and registers the simulator. It starts the daemon
 * through qxpilot and adopts its process by the daemon window's pid, then sends start, add-module
 * and two pilots. Finally it stops the daemon and checks the log texts and the journalled Pilot
 * calls. SessionDaemon and a local Cleanup tear down a daemon left running on every exit path,
 * including an early return from a failed ASSERT.
 */
#include "tests/sdk/SdkSupport.h"

#include "tests/support/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qxtest {

std::string ArchPath(const std::string& arch, const std::string& fileName) {
    // Any arch other than "x64" is taken as the x86 build.
    if (arch == "x64") return BinPath(fileName);
    // build/bin beside build/x86/bin.
    return BinDir() + "\\..\\x86\\bin\\" + fileName;
}

RecordedRun RecordCallsProgram(const std::string& program) {
    RecordedRun recorded;
    RecordingReceiver receiver;
    // The receiver has to exist before the program runs so that its requests get recorded; if it
    // cannot be set up, the program is never run and an empty RecordedRun comes back.
    if (!receiver.ready()) return recorded;
    recorded.run = RunProgram(Quoted(program));
    recorded.requests = receiver.requests();
    return recorded;
}

void ExpectEveryCallKeepsTheStackPointer(const std::string& arch) {
    RunResult run = RunProgram(Quoted(ArchPath(arch, "qxsdk_callconv.exe")));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    // The program prints its own bitness, so this shows that the intended architecture's binary is
    // the one that ran.
    const std::string bits = arch == "x86" ? "32-bit process" : "64-bit process";
    EXPECT_NE(run.output.find(bits), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("all calls kept the stack pointer"), std::string::npos) << run.output;
}

namespace {

RunResult Run(const std::string& qxpilot, const std::string& arguments) {
    // Each qxpilot invocation gets at most 60 seconds.
    return RunProgram(Quoted(qxpilot) + " " + arguments, std::chrono::seconds(60));
}

// The daemon a session started, stopped or killed by its process id at the end, whatever happened.
class SessionDaemon {
public:
    SessionDaemon() = default;
    ~SessionDaemon() { release(); }
    SessionDaemon(const SessionDaemon&) = delete;
    SessionDaemon& operator=(const SessionDaemon&) = delete;
    void adopt(DWORD pid) {
        m_pid = pid;
        // A pid of 0 means no daemon window was found; the handle then stays null and valid()
        // reports false.
        m_process = pid ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid) : nullptr;
    }
    bool valid() const { return m_process != nullptr; }
    bool waitForExit() const { return m_process != nullptr && WaitForSingleObject(m_process, 30000) == WAIT_OBJECT_0; }

private:
    void release() {
        if (m_process == nullptr) return;
        // A zero timeout only polls, so only a daemon still running is terminated; it then gets up
        // to 10 seconds to go before the handle is closed.
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process, 0xDEAD);
            WaitForSingleObject(m_process, 10000);
        }
        CloseHandle(m_process);
    }
    DWORD m_pid = 0;
    HANDLE m_process = nullptr;
};

}  // namespace

void RunMixedSession(const std::string& qxpilot, const std::string& daemon) {
    KillStrayDaemon();
    StopTerminals();
    TempDir work;
    const std::string journal = work.file("velo.journal");
    const std::string config = work.file("qxpilot.dat");
    WriteFileText(config, "[Extension_A]\r\nPlace=25\r\nQXSymbol=SYMBOL\r\nQXExtension=.XP\r\n");
    SimulatorRegistration registration({"--journal", journal});
    ASSERT_TRUE(registration.ok()) << registration.output();

    SessionDaemon session;
    // Declared after session, so it is destroyed first: stray daemons are killed and terminals
    // stopped before the session's own release runs.
    struct Cleanup {
        ~Cleanup() {
            KillStrayDaemon();
            StopTerminals();
        }
    } cleanup;

    RunResult started = Run(qxpilot, "start-daemon --exe " + Quoted(daemon) + " --log-dir " + Quoted(work.path()));
    // Adopted before the asserts, so a daemon that came up despite a failed start-daemon is still
    // torn down.
    session.adopt(DaemonWindowPid());
    ASSERT_TRUE(started.finished);
    ASSERT_EQ(started.exitCode, 0u) << started.output;
    ASSERT_TRUE(session.valid()) << "no daemon serves after start-daemon";

    for (const std::string& step : {"start 127.0.0.1 7001 " + Quoted(config), std::string("add-module Desk FullQuote"),
                                    std::string("pilot --place 25 --market 1 --symbol ABC")}) {
        SCOPED_TRACE(step);
        RunResult result = Run(qxpilot, step);
        ASSERT_TRUE(result.finished);
        ASSERT_EQ(result.exitCode, 0u) << result.output;
    }
    // The result is kept rather than asserted, so stop and the log checks still run; the assertion
    // comes later with the log and journal attached.
    bool piloted = WaitForJournalCall(journal, "IFullQuoteWindow.Pilot", 1, std::chrono::seconds(30));
    // A pilot for chosen kinds: its answer crosses from the daemon's bitness to the client's.
    RunResult windows = Run(qxpilot, "pilot --windows FullQuote --place 25 --market 1 --symbol KINDS");
    EXPECT_TRUE(windows.finished);
    EXPECT_EQ(windows.exitCode, 0u) << windows.output;
    // The count of 2 waits for the second Pilot call, the one from pilot --windows.
    bool pilotedKinds = WaitForJournalCall(journal, "IFullQuoteWindow.Pilot", 2, std::chrono::seconds(30));
    RunResult stopped = Run(qxpilot, "stop");
    EXPECT_EQ(stopped.exitCode, 0u) << stopped.output;
    // stop should end the daemon on its own within 30 seconds; otherwise release terminates it.
    EXPECT_TRUE(session.waitForExit());

    auto texts = LogTexts(work.path());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Starting QXPilot"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Exiting QXPilot"), texts.end());
    ASSERT_TRUE(piloted) << "the terminal's window was never piloted\n---- log\n"
                         << ReadFileText(FindLogFile(work.path())) << "---- journal\n" << ReadFileText(journal);
    ASSERT_TRUE(pilotedKinds) << "pilot --windows never reached the window\n---- journal\n" << ReadFileText(journal);
    auto pilots = JournalCalls(journal, "IFullQuoteWindow.Pilot");
    ASSERT_EQ(pilots.size(), 2u);
    // The config maps place 25 to QXExtension ".XP", so each piloted value is the symbol with that
    // extension appended.
    EXPECT_EQ(pilots[0].get("value"), "ABC.XP");
    EXPECT_EQ(pilots[1].get("value"), "KINDS.XP");
}

}  // namespace qxtest
