// qxpilot why on real logs: each case runs the daemon against the terminal simulator through the client
// library, stops it, and checks what the explanation says of the requests against what the simulator's journal
// recorded; then runs the command itself on the same log for its output and exit status. (A terminal that
// hangs is explained in the hung-terminal hardening test, on the log that test already makes.)
#include "daemon/proxy/ComError.h"
#include "tests/hardening/HardeningSupport.h"
#include "tests/support/ProxyLogLines.h"
#include "tests/support/Simulator.h"
#include "tests/why/OutcomePrinting.h"
#include "tools/qxpilot/WhyAnalysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace qxtest;
using ::testing::HasSubstr;
using why::Outcome;

namespace {

const char* const kRules = "[Extension_Why]\r\nPlace=25\r\nQXSymbol=SYMBOL\r\nQXExtension=.W\r\n";

struct RealCase {
    const char* name;
    std::vector<std::string> registration;  // options COM-started terminals get
    bool terminal;                          // a terminal started by hand (the daemon attaches to it)
    std::vector<std::string> terminalOptions;
    bool startRequest;
    bool bareConfigName;  // the start request names "qxpilot.dat" without a folder
    std::string waitForLine;  // a log line to wait for after the start request
    std::vector<std::pair<std::string, std::string>> modules;
    int place;
    std::vector<std::string> symbols;  // one pilot request each, in a burst
    std::string windowKinds;           // through PilotQuodrixWindows with these kinds; empty: PilotQuodrix
    // Expected
    Outcome lastOutcome;
    std::vector<std::string> lastSays;
    bool someSuperseded;  // a burst: requests between the first and the last were replaced
};

void PrintTo(const RealCase& c, std::ostream* out) { *out << c.name; }

std::string PrintCaseName(const ::testing::TestParamInfo<RealCase>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

std::vector<RealCase> RealCases() {
    const std::string unspecified = ComErrorText(E_FAIL);
    return {
        {"GoodPass", {}, true, {"--group", "Trader=Vista,Chart"}, true, false, "", {{"Trader", "Vista"}, {"Trader", "Chart"}},
         25, {"GOOD"}, "", Outcome::Reached, {"REACHED 2 windows", "[GOOD.W] from its symbol (key type SYMBOL)",
                                          "attached to the running terminal", "market [-1]",
                                          "group [Trader] (Vista,Chart)"}, false},
        {"NoRule", {}, true, {"--group", "Trader=Vista"}, true, false, "", {{"Trader", "Vista"}}, 99, {"NORULE"}, "",
         Outcome::NoRule, {"no rule for its place and market, nor for its place with any market"}, false},
        {"ConfigurationNotFound", {}, true, {"--group", "Trader=Vista"}, true, true, "", {{"Trader", "Vista"}}, 25,
         {"LOST"}, "", Outcome::NoRule, {"holds no rule at all", "Windows folder"}, false},
        // Without a start request a pilot request starts the proxy thread itself: a terminal that cannot be
        // created keeps that cheap.
        {"NoStartRequest", {"--refuse-create"}, false, {}, false, false, "", {}, 25, {"EARLY"}, "", Outcome::NoRule,
         {"no start request (StartQuodrix)"}, false},
        {"NoModule", {}, true, {"--group", "Trader=Vista"}, true, false, "", {}, 25, {"ALONE"}, "",
         Outcome::NotDelivered, {"no module was registered"}, false},
        {"WindowRefuses", {}, true, {"--group", "Trader=Vista", "--fail", "IVistaWindow.Pilot=0x80004005"}, true,
         false, "", {{"Trader", "Vista"}}, 25, {"REFUSED"}, "", Outcome::NotDelivered,
         {"1 window refused it: " + unspecified}, false},
        {"PassAbandoned", {}, true, {"--group", "Trader=Vista", "--fail", "IWindows.Add=0x80004005"}, true, false,
         "", {{"Trader", "Chart"}}, 25, {"ABANDONED"}, "", Outcome::NotDelivered,
         {"abandoned on a COM error (" + unspecified + ")"}, false},
        {"LaunchRefused", {"--refuse-create"}, false, {}, true, false, "connection to quodrix not established",
         {{"Trader", "Vista"}}, 25, {"NOTERMINAL"}, "", Outcome::NotDelivered,
         {"the connection to Quodrix failed at", "launch through COM failed",
          "pilot requests start no proxy thread"}, false},
        {"Burst", {}, true, {"--group", "Trader=Vista", "--delay", "IVistaWindow.Pilot=300"}, true, false, "",
         {{"Trader", "Vista"}}, 25, {"B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9"}, "", Outcome::Reached,
         {"[B9.W]", "REACHED"}, true},
        // A pilot for chosen kinds: its kinds line is read and told, and the one window of its kind it reached,
        // by its group, though the module follows a Vista window too.
        {"PilotWindows", {}, true, {"--group", "Trader=Vista,Chart"}, true, false, "",
         {{"Trader", "Vista"}, {"Trader", "Chart"}}, 25, {"KINDS"}, "Chart", Outcome::Reached,
         {"kinds       Chart: only the windows of these kinds", "REACHED 1 window", "[KINDS.W]",
          "group [Trader] (Chart)"}, false},
    };
}

class WhyRealLogTest : public ::testing::TestWithParam<RealCase>, protected SimulatorSession {
protected:
    void SetUp() override {
        EndStrayProcesses();
        WriteFileText(configFile, kRules);
        ASSERT_TRUE(dll.loaded());
    }

    void TearDown() override {
        if (HasFailure()) PrintLogAndJournalEnds(logDir.path(), journal, 6000, 3000);
        EndSessionProcesses(daemon, simulator);
        registration.reset();
    }

    // Successful Pilot calls of each value, from the journal.
    std::map<std::string, int> Delivered() {
        std::map<std::string, int> values;
        for (const auto& entry : ReadJournal(journal)) {
            const std::string& c = entry.call;
            if (c.size() > 6 && c.compare(c.size() - 6, 6, ".Pilot") == 0 && entry.get("hr") == "0x00000000")
                ++values[entry.get("value")];
        }
        return values;
    }

    ClientDll dll;
};

// The requests as the analyzer keeps them, for their numbers.
std::deque<why::Request> Analyze(const std::string& log) {
    why::Analyzer analyzer(1000);
    why::LineSplitter splitter;
    std::vector<why::LineSplitter::Line> lines;
    splitter.feed(log, lines);
    splitter.finish(lines);
    for (const auto& physical : lines)
        for (const why::LogLine& line : why::ParseLogLine(physical.text, physical.cut)) analyzer.feed(line);
    return analyzer.finish();
}

TEST_P(WhyRealLogTest, TheExplanationOfARealLogMatchesTheJournal) {
    const RealCase& c = GetParam();
    std::vector<std::string> options{"--journal", journal};
    options.insert(options.end(), c.registration.begin(), c.registration.end());
    registration = std::make_unique<SimulatorRegistration>(options);
    ASSERT_TRUE(registration->ok()) << registration->output();
    if (c.terminal) {
        ASSERT_TRUE(simulator.start(journal, c.terminalOptions)) << "Velo.exe did not come up";
    }
    ASSERT_TRUE(daemon.startWithLog(logDir.path())) << "daemon did not come up";
    if (c.startRequest) {
        ASSERT_EQ(dll.StartQuodrix("127.0.0.1", 7001, c.bareConfigName ? "qxpilot.dat" : configFile.c_str()), 0);
    }
    if (!c.waitForLine.empty()) {
        ASSERT_TRUE(WaitForLogText(logDir.path(), c.waitForLine, std::chrono::seconds(30)));
    }
    // With a terminal running, the session goes on once the daemon has attached, as an application's does
    // after StartQuodrix: the proxy thread's start lines then precede the requests, whatever the machine's load.
    if (c.terminal && c.startRequest) {
        ASSERT_TRUE(WaitForJournalCall(journal, "IConnectionPoint.Advise", 1, std::chrono::seconds(30)))
            << "the daemon did not attach";
    }
    for (const auto& [module, kind] : c.modules) ASSERT_EQ(dll.AddPilotingModule(module.c_str(), kind.c_str()), 0);
    for (const std::string& symbol : c.symbols) {
        if (c.windowKinds.empty()) {
            ASSERT_EQ(dll.PilotQuodrix(c.place, 7, 1, 0, symbol.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr),
                      0);
        } else {
            ASSERT_EQ(dll.PilotQuodrixWindows(c.windowKinds.c_str(), c.place, 7, 1, 0, symbol.c_str(), nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr),
                      0);
        }
        // A burst starts once the first value has reached its window: the modules are then known to be
        // registered, and the later values that no pass names can only have been replaced.
        if (c.someSuperseded && &symbol == &c.symbols.front()) {
            ASSERT_TRUE(WaitUntil([&] { return Delivered().count(symbol + ".W") == 1; }, std::chrono::seconds(30)));
        }
    }
    // The stop runs every pass queued before it: the log is then whole.
    ASSERT_EQ(daemon.stop(), 0u);

    const std::string logFile = FindLogFile(logDir.path());
    const std::string log = ReadFileText(logFile);
    const why::Report report = why::ExplainLog(log, 100);
    ASSERT_EQ(report.explanations.size(), c.symbols.size()) << report.text;
    const why::Explanation& last = report.explanations.back();
    EXPECT_EQ(last.outcome, c.lastOutcome) << report.text;
    for (const std::string& phrase : c.lastSays) EXPECT_THAT(last.text, HasSubstr(phrase)) << report.text;
    EXPECT_EQ(report.lastReached, c.lastOutcome == Outcome::Reached);

    // Windows counted from the log are the windows the terminal recorded, per value.
    const std::map<std::string, int> delivered = Delivered();
    int superseded = 0;
    std::map<std::string, int> counted;
    for (const why::Request& r : Analyze(log)) counted[r.value] += r.windows;
    for (const why::Explanation& e : report.explanations) {
        if (e.outcome == Outcome::Superseded) ++superseded;
        if (&e != &last && c.someSuperseded) {
            EXPECT_TRUE(e.outcome == Outcome::Superseded || e.outcome == Outcome::Reached) << e.text;
            // Replaced while pending, or its pass gave way to the later value.
            if (e.outcome == Outcome::Superseded) {
                EXPECT_THAT(e.text, HasSubstr("NOT SENT: "));
            }
        }
    }
    for (const auto& [value, windows] : delivered) EXPECT_EQ(counted[value], windows) << value;
    for (const auto& [value, windows] : counted) {
        if (windows > 0) {
            EXPECT_EQ(delivered.count(value), 1u) << value;
        }
    }
    if (c.someSuperseded) {
        EXPECT_GE(superseded, 1) << report.text;
    } else {
        EXPECT_EQ(superseded, 0) << report.text;
    }

    // The command itself on the same file: the same story and the exit status of the last request.
    const RunResult run = RunProgram(Quoted(BinPath("qxpilot.exe")) + " why --log " + Quoted(logFile) + " --last 100");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.lastOutcome == Outcome::Reached ? 0u : 1u) << run.output;
    std::string output = run.output;  // text-mode standard output: CR LF line ends
    std::erase(output, '\r');
    EXPECT_THAT(output, HasSubstr(last.text));
}

INSTANTIATE_TEST_SUITE_P(Cases, WhyRealLogTest, ::testing::ValuesIn(RealCases()), PrintCaseName);

// One log folder, three daemons: the first serves and is killed, a second started meanwhile finds it running
// and leaves (its lines in the middle of the first's), a third serves after the kill. Every line is real.
class WhyRunsTest : public ::testing::Test, protected SimulatorSession {
protected:
    void SetUp() override {
        EndStrayProcesses();
        WriteFileText(configFile, kRules);
        ASSERT_TRUE(dll.loaded());
        registration = std::make_unique<SimulatorRegistration>(std::vector<std::string>{"--journal", journal});
        ASSERT_TRUE(registration->ok()) << registration->output();
        ASSERT_TRUE(simulator.start(journal, {"--group", "Trader=Vista"})) << "Velo.exe did not come up";
    }
    void TearDown() override {
        if (HasFailure()) PrintLogAndJournalEnds(logDir.path(), journal, 8000, 3000);
        EndSessionProcesses(third, simulator);
        EndSessionProcesses(daemon, simulator);
        registration.reset();
    }
    void Session(const std::string& symbol) {
        ASSERT_EQ(dll.StartQuodrix("127.0.0.1", 7001, configFile.c_str()), 0);
        ASSERT_EQ(dll.AddPilotingModule("Trader", "Vista"), 0);
        Pilot(symbol);
    }
    void Pilot(const std::string& symbol) {
        ASSERT_EQ(dll.PilotQuodrix(25, 7, 1, 0, symbol.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const auto& entry : ReadJournal(journal))
                    if (entry.call == "IVistaWindow.Pilot" && entry.get("value") == symbol + ".W") return true;
                return false;
            },
            std::chrono::seconds(30)))
            << symbol << " never reached the window";
        // The daemon logs the window after the terminal's call returns: wait for that line too, since the first
        // daemon is killed right after its last pilot.
        ASSERT_TRUE(WaitForLogText(logDir.path(), "Value sent to quodrix : [" + symbol + ".W]",
                                   std::chrono::seconds(30)));
    }

    ClientDll dll;
    Daemon third;
};

TEST_F(WhyRunsTest, ASecondDaemonAKilledOneAndANewRunInOneLogAreToldApart) {
    ASSERT_TRUE(daemon.startWithLog(logDir.path()));
    ASSERT_NO_FATAL_FAILURE(Session("FIRST"));
    const RunResult second = RunProgram(Quoted(BinPath("QXPilotSt.exe")) + " " + LogOption(logDir.path()));
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0xFFFFFFFFu) << "the second daemon did not find the first one running";
    ASSERT_NO_FATAL_FAILURE(Pilot("SECOND"));
    const DWORD firstPid = daemon.pid();
    daemon.process().kill();  // waits for the end
    ASSERT_TRUE(WaitUntil([] { return DaemonWindowPid() == 0; })) << "the killed daemon's window stayed";

    ASSERT_TRUE(third.startWithLog(logDir.path()));
    ASSERT_NO_FATAL_FAILURE(Session("THIRD"));
    const DWORD thirdPid = third.pid();
    ASSERT_EQ(third.stop(), 0u);

    const why::Report report = why::ExplainLog(ReadFileText(FindLogFile(logDir.path())), 10);
    EXPECT_EQ(report.summary.runs, 3) << report.text;
    ASSERT_EQ(report.explanations.size(), 3u) << report.text;
    const std::string firstRun = "daemon run 1 (process " + std::to_string(firstPid) + ")";
    const std::string thirdRun = "daemon run 3 (process " + std::to_string(thirdPid) + ")";
    const char* const values[] = {"[FIRST.W]", "[SECOND.W]", "[THIRD.W]"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(report.explanations[i].outcome, Outcome::Reached) << report.text;
        EXPECT_THAT(report.explanations[i].text, HasSubstr(values[i]));
        EXPECT_THAT(report.explanations[i].text, HasSubstr(i < 2 ? firstRun : thirdRun));
    }
    EXPECT_THAT(report.text, HasSubstr(firstRun + " ended without closing its log"));
    EXPECT_THAT(report.text, HasSubstr("daemon run 2 (process"));
    EXPECT_THAT(report.text, HasSubstr("found a daemon already running in the session and left"));
    EXPECT_THAT(report.text, ::testing::Not(HasSubstr(thirdRun + " has not closed")));
    EXPECT_TRUE(report.lastReached);
}

TEST(WhyCommand, UsageErrorsExitWith2AndAMissingLogWith1) {
    const std::string qxpilot = Quoted(BinPath("qxpilot.exe"));
    struct Case {
        const char* arguments;
        DWORD exitCode;
        const char* says;
    };
    TempDir empty;
    const Case cases[] = {
        {" why --last", 2, "--last needs a value"},
        {" why --last 0", 2, "--last takes a number from 1 to 10000"},
        {" why --last 10001", 2, "--last takes a number from 1 to 10000"},
        {" why --bogus x", 2, "unknown option"},
        {" why --log a --log-dir b", 2, "not both"},
        {" why --help", 0, "Exit status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult run = RunProgram(qxpilot + c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_THAT(run.output, HasSubstr(c.says));
    }
    // Today's log in a folder that has none.
    const RunResult run = RunProgram(qxpilot + " why --log-dir " + Quoted(empty.path()));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_THAT(run.output, HasSubstr("cannot open the log"));
    EXPECT_THAT(run.output, HasSubstr("qxpilotst_"));
}

}  // namespace
