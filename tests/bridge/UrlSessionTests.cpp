// qxpilot: links for real: qxpilot register-url writes the scheme, the shell opens links with Wine's start.exe
// (ShellExecuteEx, what Excel's HYPERLINK, a browser or a chat client call), QXLinkOpener.exe maps each through the
// shipped bridge.ini and pilots the real daemon through IQXPilotSt.dll, and the simulator's journal shows the
// value. With no daemon, a link starts nothing; once unregistered, a link opens nothing; every link leaves one
// whole line in the link log, also when many are opened at once; QXLinkOpener.exe and qxpilot open-url check,
// answer and log alike, and a link that moved nothing shows its reason in a message box unless the mapping file
// turns that off (the tests answer each box, so that none waits for a person).
//
// Where Wine's shell finds a scheme (measured with Wine 8.0): Wine's HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\Software\Classes alone. A scheme written only under HKEY_CURRENT_USER\Software\Classes (the
// per-user registration, which Windows merges into HKEY_CLASSES_ROOT) is not found: start.exe answers
// "ShellExecuteEx failed: Invalid name" and exits with 1. So the links opened through the shell here are
// registered with --all-users, a registration Windows reads the same way (its machine-wide one); the per-user one
// is checked key by key.
#include "bridge/OwnerOnlyFile.h"
#include "common/UniqueResource.h"
#include "tests/support/Simulator.h"
#include "tests/support/TestSupport.h"
#include "bridge/links/UrlLinks.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qxtest;

namespace {

constexpr char kParis[] = "qxpilot:pilot?isin=FR0000120271&mic=XPAR";
constexpr char kParisValue[] = "ISIN=FR0000120271.PA";
// The form browsers hand over.
constexpr char kXetra[] = "qxpilot://pilot/?isin=DE0007164600&mic=XETR";
constexpr char kXetraValue[] = "ISINC=DE0007164600EUR.DE";
constexpr char kMilan[] = "qxpilot:pilot?ticker=ENI&mic=XMIL";
constexpr char kMilanValue[] = "KTV=004000001000ENI";
constexpr char kLondon[] = "qxpilot:pilot?ticker=VOD&mic=XLON";
constexpr char kLondonValue[] = "VOD.L";

struct Scope {
    HKEY root;
    const char* option;
};
const Scope kUser{HKEY_CURRENT_USER, "--user"};
const Scope kMachine{HKEY_LOCAL_MACHINE, "--all-users"};

// A string value of the scheme's tree (empty `below`: the scheme's key itself); none when absent.
std::optional<std::string> SchemeValue(const Scope& scope, const std::string& below, const char* name = nullptr) {
    std::string path = qxurl::kSchemeKey;
    if (!below.empty()) path += "\\" + below;
    std::string value(16384, '\0');
    DWORD size = static_cast<DWORD>(value.size() - 1);
    if (RegGetValueA(scope.root, path.c_str(), name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value.data(),
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::string(value.c_str());
}

bool SchemeExists(const Scope& scope) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(scope.root, qxurl::kSchemeKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Another program's registration of the scheme, as a desk might have one.
bool WriteForeignScheme(const Scope& scope, const std::string& command) {
    const std::string path = std::string(qxurl::kSchemeKey) + "\\shell\\open\\command";
    return RegSetKeyValueA(scope.root, path.c_str(), nullptr, REG_SZ, command.c_str(),
                           static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS;
}

void DeleteScheme(const Scope& scope) {
    HKEY classes = nullptr;
    if (RegOpenKeyExA(scope.root, "Software\\Classes", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &classes) != ERROR_SUCCESS)
        return;
    RegDeleteTreeA(classes, "qxpilot");
    RegCloseKey(classes);
}

// The shell opening a link and waiting for what it started: Wine's start.exe /wait exits with that program's
// exit status, or 1 when ShellExecuteEx finds no program for the link.
RunResult OpenWithShell(const std::string& link) {
    char system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(system, MAX_PATH);
    return RunProgram(Quoted(std::string(system, length < MAX_PATH ? length : 0) + "\\start.exe") + " /wait " + link);
}

// The message box a process shows (a dialog of class #32770 among its top-level windows), or none. A box is shown
// once its controls hold their texts: one still being built is not yet found.
HWND MessageBoxOf(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            char name[16] = {};
            if (owner == s->pid && IsWindowVisible(window) && GetClassNameA(window, name, sizeof name) > 0 &&
                std::string(name) == "#32770") {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A box's title, then the text of each of its controls, one per line.
std::string BoxText(HWND box) {
    std::string text(512, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(box, text.data(), static_cast<int>(text.size()))));
    EnumChildWindows(
        box,
        [](HWND child, LPARAM param) -> BOOL {
            std::string part(4096, '\0');
            part.resize(static_cast<std::size_t>(GetWindowTextA(child, part.data(), static_cast<int>(part.size()))));
            *reinterpret_cast<std::string*>(param) += "\n" + part;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

// A link opener run to its end as the shell runs it, with no console: its exit status and error stream, and the
// text of each message box it showed, each answered with OK as it came up.
struct OpenerRun {
    RunResult result;
    std::vector<std::string> boxes;
};
// `onBox` sees each box's text while the box is still up.
OpenerRun RunOpener(const std::string& commandLine, const std::string& workingDir = {},
                    const std::function<void(const std::string&)>& onBox = {}) {
    OpenerRun run;
    ChildProcess child;
    if (!child.start(commandLine, workingDir, true)) return run;
    std::string output;
    std::thread reader([&] { output = child.readOutput(); });
    std::set<HWND> answered;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<DWORD> code;
    while (!(code = child.wait(std::chrono::milliseconds(20))) && std::chrono::steady_clock::now() < deadline) {
        const HWND box = MessageBoxOf(child.pid());
        if (box == nullptr || !answered.insert(box).second) continue;
        run.boxes.push_back(BoxText(box));
        if (onBox) onBox(run.boxes.back());
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    if (!code) child.kill();
    reader.join();
    run.result.output = std::move(output);
    run.result.finished = code.has_value();
    run.result.exitCode = code.value_or(0xFFFFFFFF);
    return run;
}

class UrlLinkTest : public ::testing::Test, protected SimulatorSession {
protected:
    void SetUp() override {
        EndStrayProcesses();
        // What register-url registers comes from a folder of the test's own on the prefix's C: drive: for every
        // user it refuses programs whose folders someone else may change, and the build tree may be anywhere
        // (below /tmp, which Wine shows as writable by everyone).
        for (const char* program : {"qxpilot.exe", "QXLinkOpener.exe", "IQXPilotSt.dll"})
            ASSERT_TRUE(CopyFileA(BinPath(program).c_str(), programs.file(program).c_str(), FALSE)) << program;
        ForgetStaleLocalLinkLog();
        DeleteScheme(kUser);
        DeleteScheme(kMachine);
        registration = std::make_unique<SimulatorRegistration>(std::vector<std::string>{"--journal", journal});
        ASSERT_TRUE(registration->ok()) << registration->output();
        // The shipped mapping, unchanged but for its log folder (a folder the link commands must create) and its
        // message boxes: a refused link opened through the shell must not wait for someone to answer one.
        std::string ini = ReadFileText(BinPath("examples\\bridge.ini"));
        ASSERT_FALSE(ini.empty());
        const std::regex logDirLine("LogDir=[^\r\n]*");
        ASSERT_TRUE(std::regex_search(ini, logDirLine));
        linkLogDir = work.file("link logs");
        ini = std::regex_replace(ini, logDirLine, "LogDir=" + linkLogDir, std::regex_constants::format_first_only);
        boxesIni = work.file("boxes.ini");
        WriteFileText(boxesIni, ini);
        const std::string shown = "ShowRefusals=yes";
        ASSERT_NE(ini.find(shown), std::string::npos);
        bridgeIni = work.file("bridge.ini");
        WriteFileText(bridgeIni, ini.replace(ini.find(shown), shown.size(), "ShowRefusals=no"));
    }

    void TearDown() override {
        if (HasFailure()) {
            std::printf("---- link log\n%s---- daemon log\n%s---- journal\n%s----\n",
                        ReadFileText(linkLog()).c_str(), ReadFileText(FindLogFile(logDir.path())).c_str(),
                        ReadFileText(journal).c_str());
        }
        EndSessionProcesses(daemon, simulator);
        registration.reset();
        DeleteScheme(kUser);
        DeleteScheme(kMachine);
    }

    // A terminal, a daemon attached to it with the shipped desk.dat, and one module: what a desk runs before
    // any link can pilot.
    void StartSession() {
        ASSERT_TRUE(simulator.start(journal)) << "Velo.exe did not come up";
        ASSERT_TRUE(daemon.startWithLog(logDir.path())) << "the daemon did not come up";
        for (const std::string& step : {"start 127.0.0.1 7001 " + Quoted(BinPath("examples\\desk.dat")),
                                        std::string("add-module Desk FullQuote")}) {
            const RunResult result = RunQxpilot(step);
            ASSERT_TRUE(result.finished);
            ASSERT_EQ(result.exitCode, 0u) << step << "\n" << result.output;
        }
    }

    void Register(const Scope& scope) {
        const RunResult result = RunRegistrar(std::string("register-url ") + scope.option + " --config " + Quoted(bridgeIni));
        ASSERT_TRUE(result.finished);
        ASSERT_EQ(result.exitCode, 0u) << result.output;
    }

    std::string linkLog() const { return linkLogDir + "\\" + qxurl::kLinkLogName; }

    // A link log that a qxpilot of before private logs left in this prefix's local folder is readable by all, and
    // Wine only widens a file's Unix mode when asked to narrow its access list: the link commands rightly refuse
    // it. It is this test prefix's own leftover, not the user's: removed.
    static void ForgetStaleLocalLinkLog() {
        char local[MAX_PATH] = {};
        if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local))) return;
        const std::string path = std::string(local) + "\\QXPilot\\" + qxurl::kLinkLogName;
        const std::wstring wide(path.begin(), path.end());
        const qxbridge::OwnerOnlyOpen opened = qxbridge::OpenOwnerOnly(wide, GENERIC_WRITE);
        if (opened.problem.find("others may read it") != std::string::npos) DeleteFileA(path.c_str());
    }
    std::vector<std::string> LinkLines() const { return SplitLines(ReadFileText(linkLog())); }

    std::vector<std::string> PilotedValues() const {
        std::vector<std::string> values;
        for (const JournalEntry& entry : JournalCalls(journal, "IFullQuoteWindow.Pilot"))
            values.push_back(entry.get("value"));
        return values;
    }

    // This build's qxpilot.exe, copied beside the link opener and the library, with `arguments`: what registers
    // and unregisters the scheme.
    RunResult RunRegistrar(const std::string& arguments, const std::string& workingDir = {}) const {
        return RunProgram(Quoted(programs.file("qxpilot.exe")) + " " + arguments, std::chrono::seconds(60), workingDir);
    }

    // The command line register-url must have written for the link opener beside that qxpilot.exe and the test's
    // mapping file.
    std::string ExpectedCommand() const {
        return Quoted(programs.file("QXLinkOpener.exe")) + " --config " + Quoted(bridgeIni) + " \"%1\"";
    }

    TempDir programs;
    std::string linkLogDir;
    std::string bridgeIni;  // the shipped mapping that shows no box
    std::string boxesIni;   // the shipped mapping as it is: refused links show their box
};

// One line of the link log: its time, the process, the outcome, the link and the rest.
const std::string kLinePrefix = "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} pid \\d+ ";

TEST_F(UrlLinkTest, RegisterWritesTheSchemeAndUnregisterRemovesOnlyOurs) {
    // Per user, with the mapping file named relative to the current folder: the command names it in full.
    RunResult registered = RunRegistrar("register-url --config bridge.ini", work.path());
    ASSERT_TRUE(registered.finished);
    ASSERT_EQ(registered.exitCode, 0u) << registered.output;
    EXPECT_EQ(SchemeValue(kUser, ""), "URL:QXPilot link");
    EXPECT_EQ(SchemeValue(kUser, "", "URL Protocol"), "");
    EXPECT_EQ(SchemeValue(kUser, "DefaultIcon"), Quoted(programs.file("QXLinkOpener.exe")) + ",0");
    EXPECT_EQ(SchemeValue(kUser, "shell\\open\\command"), ExpectedCommand());
    EXPECT_NE(registered.output.find("shell\\open\\command  (default) = " + ExpectedCommand()), std::string::npos)
        << registered.output;
    EXPECT_FALSE(SchemeExists(kMachine)) << "a per-user registration wrote the machine's";

    // Refusals leave the registration as it was.
    WriteFileText(work.file("faulty.ini"), "[Modules]\r\nTrader=Hologram\r\n");
    struct Case {
        std::string arguments;
        DWORD exitCode;
        std::string output;  // regex
    };
    const Case refusals[] = {
        {"register-url --config faulty.ini", 1,
         "faulty\\.ini:2: module \"Trader\": unknown window kind \"Hologram\"[\\s\\S]*problem\\(s\\) in faulty\\.ini: "
         "nothing registered"},
        {"register-url --config missing.ini", 1, "cannot read missing\\.ini: nothing registered"},
        {"register-url", 2, "--config FILE is required[\\s\\S]*usage: qxpilot register-url"},
        {"register-url --config bridge.ini --user --all-users", 2, "give one of --user and --all-users"},
        {"register-url --config bridge.ini --config bridge.ini", 2, "--config is given twice"},
        {"unregister-url --config bridge.ini", 2, "unexpected argument \"--config\""},
        {"register-url --help", 0, "usage: qxpilot register-url[\\s\\S]*--all-users"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.arguments);
        const RunResult result = RunRegistrar(c.arguments, work.path());
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE(MatchesPattern(result.output, c.output)) << result.output;
        EXPECT_EQ(SchemeValue(kUser, "shell\\open\\command"), ExpectedCommand());
    }
    // A qxpilot.exe without the link opener beside it registers nothing: its links would open nothing.
    {
        TempDir alone;
        ASSERT_TRUE(CopyFileA(BinPath("qxpilot.exe").c_str(), alone.file("qxpilot.exe").c_str(), FALSE));
        const RunResult result =
            RunProgram(Quoted(alone.file("qxpilot.exe")) + " register-url --config " + Quoted(bridgeIni));
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 1u) << result.output;
        EXPECT_TRUE(MatchesPattern(result.output, "QXLinkOpener\\.exe is missing \\(it comes beside qxpilot\\.exe\\): "
                                                  "nothing registered")) << result.output;
        EXPECT_EQ(SchemeValue(kUser, "shell\\open\\command"), ExpectedCommand());
    }

    // Registering again replaces ours; removing it removes the whole tree, and then there is nothing to remove.
    Register(kUser);
    const RunResult removed = RunRegistrar("unregister-url");
    EXPECT_EQ(removed.exitCode, 0u) << removed.output;
    EXPECT_TRUE(MatchesPattern(removed.output, "^removed HKEY_CURRENT_USER\\\\Software\\\\Classes\\\\qxpilot \\(links "
                                               "opened with: \"[^\"]*QXLinkOpener\\.exe\" --config")) << removed.output;
    EXPECT_FALSE(SchemeExists(kUser));
    const RunResult again = RunRegistrar("unregister-url --user");
    EXPECT_EQ(again.exitCode, 0u) << again.output;
    EXPECT_TRUE(MatchesPattern(again.output, "^nothing to remove: HKEY_CURRENT_USER\\\\Software\\\\Classes\\\\qxpilot "
                                             "does not exist")) << again.output;

    // Another program's scheme is neither replaced nor removed, however long its command.
    const std::string foreign = "\"C:\\Tools\\linkrouter.exe\" \"%1\"";
    const std::string longForeign = "\"C:\\Tools\\linkrouter.exe\" --profile " + std::string(5000, 'p') + " \"%1\"";
    for (const Scope& scope : {kUser, kMachine}) {
        for (const std::string& command : {foreign, longForeign}) {
            SCOPED_TRACE(std::string(scope.option) + " " + command.substr(0, 60));
            ASSERT_TRUE(WriteForeignScheme(scope, command));
            const RunResult replace = RunRegistrar(std::string("register-url ") + scope.option + " --config bridge.ini",
                                                 work.path());
            EXPECT_EQ(replace.exitCode, 1u) << replace.output;
            // A plain search: the regular expressions of the C++ library recurse once per character and would
            // overflow the stack on the long command.
            EXPECT_NE(replace.output.find("opens links with another program: " + command + "; nothing registered"),
                      std::string::npos)
                << replace.output.substr(0, 300);
            const RunResult remove = RunRegistrar(std::string("unregister-url ") + scope.option);
            EXPECT_EQ(remove.exitCode, 1u) << remove.output;
            EXPECT_NE(remove.output.find("left in place: it opens links with another program: " + command),
                      std::string::npos)
                << remove.output.substr(0, 300);
            EXPECT_EQ(SchemeValue(scope, "shell\\open\\command"), command);
            DeleteScheme(scope);
        }
    }

    // A key that is not clearly ours is another program's, in either hive: one without a command (a program that
    // registered only its description so far, say) is neither replaced nor removed; another program's
    // registration for the machine is not hidden behind one for this user.
    const auto writeBareKey = [](const Scope& scope) {
        return RegSetKeyValueA(scope.root, qxurl::kSchemeKey, nullptr, REG_SZ, "URL:Other link", 15) == ERROR_SUCCESS;
    };
    struct Foreign {
        const char* name;
        const Scope& written;
        const char* option;  // register-url's scope
        std::string output;  // part of the refusal
    };
    const Foreign foreignKeys[] = {
        {"this user's key without a command", kUser, "--user",
         "HKEY_CURRENT_USER\\Software\\Classes\\qxpilot belongs to another program: it has no shell\\open\\command"},
        {"the machine's key without a command", kMachine, "--all-users",
         "HKEY_LOCAL_MACHINE\\Software\\Classes\\qxpilot belongs to another program: it has no shell\\open\\command"},
        {"the machine's key, hidden by this user's", kMachine, "--user", "and a registration for this user would hide it"},
    };
    for (const Foreign& f : foreignKeys) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(writeBareKey(f.written));
        const RunResult refused = RunRegistrar(std::string("register-url ") + f.option + " --config bridge.ini", work.path());
        EXPECT_EQ(refused.exitCode, 1u) << refused.output;
        EXPECT_NE(refused.output.find(f.output), std::string::npos) << refused.output;
        EXPECT_EQ(SchemeValue(f.written, ""), "URL:Other link");
        EXPECT_FALSE(SchemeValue(kUser, "shell\\open\\command"));
        EXPECT_FALSE(SchemeValue(kMachine, "shell\\open\\command"));
        DeleteScheme(f.written);
    }
    // The other way round hides nothing: this user's own registration keeps opening this user's links.
    ASSERT_TRUE(WriteForeignScheme(kUser, foreign));
    const RunResult beside = RunRegistrar("register-url --all-users --config bridge.ini", work.path());
    EXPECT_EQ(beside.exitCode, 0u) << beside.output;
    EXPECT_NE(beside.output.find("note: HKEY_CURRENT_USER\\Software\\Classes\\qxpilot belongs to another program"),
              std::string::npos)
        << beside.output;
    EXPECT_EQ(SchemeValue(kUser, "shell\\open\\command"), foreign);
    DeleteScheme(kUser);
    DeleteScheme(kMachine);

    // For every user of the machine: the same tree under HKEY_LOCAL_MACHINE, and only there.
    Register(kMachine);
    EXPECT_EQ(SchemeValue(kMachine, "shell\\open\\command"), ExpectedCommand());
    EXPECT_EQ(SchemeValue(kMachine, "", "URL Protocol"), "");
    EXPECT_FALSE(SchemeExists(kUser));
    const RunResult removedMachine = RunRegistrar("unregister-url --all-users");
    EXPECT_EQ(removedMachine.exitCode, 0u) << removedMachine.output;
    EXPECT_FALSE(SchemeExists(kMachine));
}

TEST_F(UrlLinkTest, LinksOpenedByTheShellPilotOnlyADaemonThatAlreadyServes) {
    StartSession();
    Register(kMachine);

    // Both link forms reach the terminal through the mapping; a link that does not map is refused and logged.
    struct Step {
        const char* link;
        DWORD exitCode;
        const char* value;  // the value the terminal's window receives; null when refused
    };
    const Step steps[] = {{kParis, 0, kParisValue}, {kXetra, 0, kXetraValue}, {"qxpilot:pilot?ticker=TTE", 1, nullptr}};
    std::size_t piloted = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.link);
        const RunResult opened = OpenWithShell(step.link);
        ASSERT_TRUE(opened.finished);
        EXPECT_EQ(opened.exitCode, step.exitCode) << opened.output;
        if (step.value == nullptr) continue;
        ++piloted;
        ASSERT_TRUE(WaitForJournalCall(journal, "IFullQuoteWindow.Pilot", piloted, std::chrono::seconds(30)));
        EXPECT_EQ(PilotedValues().back(), step.value);
    }
    std::vector<std::string> lines = LinkLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(MatchesPattern(lines[0], kLinePrefix + "sent \"qxpilot:pilot\\?isin=FR0000120271&mic=XPAR\": "
                                                       "PilotQuodrix\\(place=25, codeMiddle=0, market=1, .*isin=\"FR0000120271\""))
        << lines[0];
    EXPECT_TRUE(MatchesPattern(lines[1], kLinePrefix + "sent \"qxpilot://pilot/\\?isin=DE0007164600&mic=XETR\": "
                                                       "PilotQuodrix\\(place=30,")) << lines[1];
    EXPECT_TRUE(MatchesPattern(lines[2], kLinePrefix + "refused \\(ticker-without-market\\) \"qxpilot:pilot\\?ticker=TTE\": "
                                                       "ticker \"TTE\"")) << lines[2];

    // Unregistered, a link opens nothing: the shell finds no program for it and nothing is logged. A link
    // opened after registering again is the mark that the first one never arrived.
    const RunResult unregistered = RunRegistrar("unregister-url --all-users");
    ASSERT_EQ(unregistered.exitCode, 0u) << unregistered.output;
    const RunResult orphan = OpenWithShell(kMilan);
    ASSERT_TRUE(orphan.finished);
    EXPECT_NE(orphan.exitCode, 0u) << orphan.output;
    EXPECT_EQ(LinkLines().size(), 3u);
    Register(kMachine);
    const RunResult mark = OpenWithShell(kLondon);
    EXPECT_EQ(mark.exitCode, 0u) << mark.output;
    ASSERT_TRUE(WaitForJournalCall(journal, "IFullQuoteWindow.Pilot", piloted + 1, std::chrono::seconds(30)));
    std::vector<std::string> values = PilotedValues();
    EXPECT_EQ(values.back(), kLondonValue);
    EXPECT_EQ(std::count(values.begin(), values.end(), kMilanValue), 0);
    ++piloted;

    // No daemon: the link is refused with its reason, and nothing starts one.
    ASSERT_EQ(daemon.stop(), 0u);
    const RunResult noDaemon = OpenWithShell(kParis);
    ASSERT_TRUE(noDaemon.finished);
    EXPECT_EQ(noDaemon.exitCode, 100u) << noDaemon.output;
    lines = LinkLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(MatchesPattern(lines[4], kLinePrefix + "no-daemon \"qxpilot:pilot\\?isin=FR0000120271&mic=XPAR\": no "
                                                       "QXPilot daemon serves this session: nothing was sent, and a link "
                                                       "starts nothing")) << lines[4];
    // open-url has ended: a daemon it had started would be there now (StartDaemon returns once it serves).
    EXPECT_TRUE(ProcessesNamed("QXPilotSt.exe").empty());
    EXPECT_EQ(DaemonWindowPid(), 0u);

    // The same by hand: the message is one line on the error stream.
    const RunResult direct = RunQxpilot("open-url --config " + Quoted(bridgeIni) + " \"" + kParis + "\"");
    ASSERT_TRUE(direct.finished);
    EXPECT_EQ(direct.exitCode, 100u);
    EXPECT_TRUE(MatchesPattern(direct.output, "^qxpilot open-url: no-daemon: no QXPilot daemon serves this session: "
                                              "nothing was sent, and a link starts nothing \\(code 100\\); not sent: "
                                              "PilotQuodrix\\([^\\r\\n]*\\)\\r?\\n$")) << direct.output;
    EXPECT_TRUE(ProcessesNamed("QXPilotSt.exe").empty());
    EXPECT_EQ(PilotedValues().size(), piloted);
}

// A link's intent=NAME moves the windows the mapping file routes NAME to, and only those: here a group with a
// Vista and a Chart window, registered for both kinds. What reached which window is read once a later link
// without intent (every window) has reached both: the daemon works through its requests in order.
TEST_F(UrlLinkTest, ALinksIntentMovesOnlyItsOwnWindows) {
    ASSERT_TRUE(simulator.start(journal, {"--group", "Desk=Vista,Chart"})) << "Velo.exe did not come up";
    ASSERT_TRUE(daemon.startWithLog(logDir.path())) << "the daemon did not come up";
    for (const std::string& step : {"start 127.0.0.1 7001 " + Quoted(BinPath("examples\\desk.dat")),
                                    std::string("add-module Desk Vista"), std::string("add-module Desk Chart")}) {
        const RunResult result = RunQxpilot(step);
        ASSERT_TRUE(result.finished);
        ASSERT_EQ(result.exitCode, 0u) << step << "\n" << result.output;
    }
    Register(kMachine);  // Wine's shell reads the machine's classes
    const auto reached = [&](const std::string& value) {
        std::set<std::string> kinds;
        for (const char* call : {"IVistaWindow.Pilot", "IChartWindow.Pilot"}) {
            for (const JournalEntry& entry : JournalCalls(journal, call)) {
                if (entry.get("value") == value) kinds.insert(call);
            }
        }
        return kinds;
    };
    const auto waitFor = [&](const std::string& value, const std::set<std::string>& kinds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::set<std::string> now = reached(value);
            if (std::includes(now.begin(), now.end(), kinds.begin(), kinds.end())) return true;
            Sleep(100);
        }
        return false;
    };
    const std::set<std::string> both = {"IChartWindow.Pilot", "IVistaWindow.Pilot"};
    struct Step {
        std::string link;   // opened through the shell, as a click opens it
        std::string value;  // what the terminal's windows receive
        std::set<std::string> windows;
        std::string logged;  // the link log's line, after its time and process
        std::string fenceLink;
        std::string fenceValue;
    };
    const Step steps[] = {
        {std::string(kParis) + "&intent=ViewChart", kParisValue, {"IChartWindow.Pilot"},
         "sent \"qxpilot:pilot\\?isin=FR0000120271&mic=XPAR&intent=ViewChart\": "
         "PilotQuodrixWindows\\(windowKinds=\"Chart\", place=25, ",
         kXetra, kXetraValue},
        {std::string(kMilan) + "&intent=ViewQuote", kMilanValue, {"IVistaWindow.Pilot"},
         "sent \"qxpilot:pilot\\?ticker=ENI&mic=XMIL&intent=ViewQuote\": "
         "PilotQuodrixWindows\\(windowKinds=\"Vista,FullQuote\", place=40, ",
         kLondon, kLondonValue},
    };
    std::size_t line = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.link);
        const RunResult opened = OpenWithShell(step.link);
        ASSERT_TRUE(opened.finished);
        EXPECT_EQ(opened.exitCode, 0u) << opened.output;
        ASSERT_TRUE(waitFor(step.value, step.windows));
        const RunResult fenced = OpenWithShell(step.fenceLink);
        EXPECT_EQ(fenced.exitCode, 0u) << fenced.output;
        ASSERT_TRUE(waitFor(step.fenceValue, both)) << "a link without intent moves every window";
        EXPECT_EQ(reached(step.value), step.windows);
        const std::vector<std::string> lines = LinkLines();
        ASSERT_EQ(lines.size(), line + 2);
        EXPECT_TRUE(MatchesPattern(lines[line], kLinePrefix + step.logged)) << lines[line];
        EXPECT_TRUE(MatchesPattern(lines[line + 1], kLinePrefix + "sent [^\\r\\n]*: PilotQuodrix\\(place="))
            << lines[line + 1];
        line += 2;
    }
    // An intent the mapping file does not route is refused like any bad link, and moves nothing.
    const RunResult unknown = RunQxpilot("open-url --config " + Quoted(bridgeIni) + " \"" + kLondon +
                                         "&intent=StartCall\"");
    ASSERT_TRUE(unknown.finished);
    EXPECT_EQ(unknown.exitCode, 1u) << unknown.output;
    EXPECT_TRUE(MatchesPattern(unknown.output, "^qxpilot open-url: refused \\(unknown-intent\\): intent \"StartCall\" "
                                               "is not one this bridge handles \\(the default intents are ViewQuote"))
        << unknown.output;
    const std::vector<std::string> lines = LinkLines();
    ASSERT_EQ(lines.size(), line + 1);
    EXPECT_TRUE(MatchesPattern(lines[line], kLinePrefix + "refused \\(unknown-intent\\) ")) << lines[line];
}

// Refusals, with no daemon running (none is needed to refuse): each says why in one line on the error stream and
// leaves its line in the link log of the mapping file's LogDir, or, when the mapping file cannot be read, in the
// user's local application data. QXLinkOpener.exe and qxpilot open-url exit, answer and log each one alike; the
// opener also shows the one whose mapping file cannot be read (nothing there turns the box off) in a message box.
TEST_F(UrlLinkTest, EveryRefusedLinkSaysWhyAndLeavesItsLine) {
    const std::string faultyIni = work.file("faulty.ini");
    WriteFileText(faultyIni, ReadFileText(bridgeIni) + "\r\n[Markets]\r\nXNYS=oops\r\n");
    char local[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)));
    const std::string localLog = std::string(local) + "\\QXPilot\\" + qxurl::kLinkLogName;
    // The shipped programs alone, without the library beside them.
    TempDir alone;
    for (const char* program : {"qxpilot.exe", "QXLinkOpener.exe"})
        ASSERT_TRUE(CopyFileA(BinPath(program).c_str(), alone.file(program).c_str(), FALSE));
    const std::string unique = "run" + std::to_string(GetCurrentProcessId()) + "t" + std::to_string(GetTickCount64());
    // A relative LogDir is the mapping file's folder's, whatever folder the link runs in.
    const std::string relativeIni = work.file("relative.ini");
    WriteFileText(relativeIni, std::regex_replace(ReadFileText(bridgeIni), std::regex("LogDir=[^\r\n]*"),
                                                  "LogDir=relative logs", std::regex_constants::format_first_only));
    const std::string relativeLog = work.file("relative logs\\") + qxurl::kLinkLogName;

    struct Case {
        bool alone;             // the programs copied without the library
        std::string arguments;  // after the program (and open-url)
        DWORD exitCode;
        std::string output;     // regex: the one line on the error stream, after the program's name
        std::string log;        // the log that gets the line
        std::string line;       // regex, after the time and process id
        bool box;               // whether QXLinkOpener.exe shows a box
    };
    const std::string config = " --config " + Quoted(bridgeIni) + " ";
    const Case cases[] = {
        {false, config + "\"qxpilot:pilot?isin=FR0000120271&mic=XNYS\"", 1,
         "refused \\(unknown-market\\): market MIC \"XNYS\" has no entry in \\[Markets\\]",
         linkLog(), "refused \\(unknown-market\\) \"qxpilot:pilot\\?isin=FR0000120271&mic=XNYS\": market MIC", false},
        {false, config + "\"qxpilot:pilot?isin=FR%zz\"", 1, "refused \\(bad-link\\): bad percent escape", linkLog(),
         "refused \\(bad-link\\) \"qxpilot:pilot\\?isin=FR%zz\": bad percent escape", false},
        // What the registered command line becomes for a link that carries a double quote.
        {false, config + "\"qxpilot:pilot?isin=FR0000120271\" --config \"Z:\\evil.ini\"", 2,
         "refused \\(usage\\): unexpected argument \"--config\" after the link", linkLog(),
         "refused \\(usage\\) \"--config .*bridge\\.ini qxpilot:pilot\\?isin=FR0000120271 --config "
         "Z:\\\\x5Cevil\\.ini\": unexpected argument", false},
        {false, " --config " + Quoted(faultyIni) + " \"" + kParis + "\"", 1,
         "refused \\(bad-config\\): the mapping file has 1 problem\\(s\\), the first on line "
         "\\d+: \"XNYS\" must be PLACE,MARKET.*; see qxpilot check-bridge",
         linkLog(), "refused \\(bad-config\\) \"qxpilot:pilot\\?isin=FR0000120271&mic=XPAR\": the mapping file has",
         false},
        {false, " --config " + Quoted(work.file("missing.ini")) + " \"qxpilot:pilot?isin=FR0000120271&name=" + unique +
                    "\"",
         1, "refused \\(no-config\\): cannot read .*missing\\.ini", localLog,
         "refused \\(no-config\\) \"qxpilot:pilot\\?isin=FR0000120271&name=" + unique + "\": cannot read", true},
        {false, " --config " + Quoted(relativeIni) + " \"qxpilot:pilot?ticker=TTE\"", 1,
         "refused \\(ticker-without-market\\)", relativeLog,
         "refused \\(ticker-without-market\\) \"qxpilot:pilot\\?ticker=TTE\"", false},
        {true, config + "\"" + kParis + "\"", 3,
         "failed \\(no-library\\): cannot use .*IQXPilotSt\\.dll \\(system error 126", linkLog(),
         "failed \\(no-library\\) \"qxpilot:pilot\\?isin=FR0000120271&mic=XPAR\": cannot use", false},
    };
    struct Opener {
        std::string program;
        std::string command;  // what follows the program
        std::string name;     // on the error stream
        bool boxes;
    };
    const Opener openers[] = {{"qxpilot.exe", " open-url", "qxpilot open-url", false},
                              {"QXLinkOpener.exe", "", "QXLinkOpener", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::vector<std::string> logged;
        for (const Opener& opener : openers) {
            SCOPED_TRACE(opener.program);
            const std::size_t before = SplitLines(ReadFileText(c.log)).size();
            const std::string program = c.alone ? alone.file(opener.program) : BinPath(opener.program);
            // Run from elsewhere than the mapping file's folder, as the shell does.
            const OpenerRun run = RunOpener(Quoted(program) + opener.command + c.arguments, alone.path());
            ASSERT_TRUE(run.result.finished);
            EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.output;
            EXPECT_TRUE(MatchesPattern(run.result.output, "(^|\\n)" + opener.name + ": " + c.output + "[^\\r\\n]*\\r?\\n$"))
                << run.result.output;
            const std::vector<std::string> lines = SplitLines(ReadFileText(c.log));
            ASSERT_EQ(lines.size(), before + 1) << c.log;
            EXPECT_TRUE(MatchesPattern(lines.back(), kLinePrefix + c.line)) << lines.back();
            // The line after its time and process id.
            logged.push_back(lines.back().substr(lines.back().find(' ', 28) + 1));
            ASSERT_EQ(run.boxes.size(), opener.boxes && c.box ? 1u : 0u);
            if (!run.boxes.empty()) {
                EXPECT_TRUE(MatchesPattern(run.boxes[0], "^QXPilot link\\n[\\s\\S]*This link moved nothing in the "
                                                         "terminal: refused \\(no-config\\)\\.[\\s\\S]*cannot read "
                                                         ".*missing\\.ini[\\s\\S]*Logged in .*qxpilot-links\\.log"))
                    << run.boxes[0];
            }
        }
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_EQ(logged[0], logged[1]);
    }
    // A link runs in whatever folder the shell chose (Downloads, say): an IQXPilotSt.dll put there is never loaded,
    // only the one beside the program (here none, so the link fails with no-library).
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.program + " run in a folder holding an IQXPilotSt.dll");
        const OpenerRun planted = RunOpener(Quoted(alone.file(opener.program)) + opener.command + config + "\"" +
                                            kParis + "\"", BinDir());
        ASSERT_TRUE(planted.result.finished);
        EXPECT_EQ(planted.result.exitCode, 3u) << planted.result.output;
        EXPECT_NE(planted.result.output.find("failed (no-library): cannot use " + alone.file("IQXPilotSt.dll")),
                  std::string::npos)
            << planted.result.output;
    }
    EXPECT_TRUE(ProcessesNamed("QXPilotSt.exe").empty());

    // Help asks for nothing and logs nothing; the command list names the link commands.
    const std::size_t before = LinkLines().size();
    const RunResult help = RunQxpilot("open-url --help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_TRUE(MatchesPattern(help.output, "^usage: qxpilot open-url \\[--config FILE\\] URL[\\s\\S]*a link never "
                                            "starts\\s+the daemon")) << help.output;
    EXPECT_EQ(LinkLines().size(), before);
    const RunResult commands = RunQxpilot("--help");
    EXPECT_EQ(commands.exitCode, 0u);
    EXPECT_TRUE(MatchesPattern(commands.output, "\\n  register-url +\\S[\\s\\S]*\\n  unregister-url +\\S"
                                                "[\\s\\S]*\\n  open-url +\\S")) << commands.output;
}

// A link that moved nothing does not vanish for the person who clicked it: QXLinkOpener.exe shows why in a message
// box, after its line is in the log; a link that was sent shows none, and [Links] ShowRefusals=no shows none.
TEST_F(UrlLinkTest, ALinkThatMovedNothingSaysWhyInAMessageBox) {
    const std::string opener = Quoted(BinPath("QXLinkOpener.exe")) + " --config " + Quoted(boxesIni) + " ";
    struct Case {
        std::string link;
        DWORD exitCode;
        std::string box;  // regex
    };
    const Case cases[] = {
        {"qxpilot:pilot?ticker=TTE", 1,
         "^QXPilot link\\n[\\s\\S]*This link moved nothing in the terminal: refused \\(ticker-without-market\\)\\."
         "\\s+ticker \"TTE\" [^\\r\\n]*\\s+Link: \"qxpilot:pilot\\?ticker=TTE\"\\s+Logged in .*link logs\\\\qxpilot-links\\.log\\.$"},
        // No daemon serves the session: the person learns that clicking again will not help.
        {kParis, 100, "This link moved nothing in the terminal: no-daemon\\.\\s+no QXPilot daemon serves this session: nothing "
                      "was sent"},
        // A link cannot write lines of its own into the box: they are shown escaped, on the link's line.
        {"qxpilot:pilot?isin=FR0000120271\r\nCall the help desk on 555", 1,
         "refused \\(bad-link\\)[\\s\\S]*Link: \"qxpilot:pilot\\?isin=FR0000120271\\\\x0D\\\\x0ACall the help desk on 555\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::size_t before = LinkLines().size();
        std::size_t loggedWhileShown = 0;
        const OpenerRun run = RunOpener(opener + "\"" + c.link + "\"", {},
                                        [&](const std::string&) { loggedWhileShown = LinkLines().size(); });
        ASSERT_TRUE(run.result.finished);
        EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.output;
        ASSERT_EQ(run.boxes.size(), 1u) << run.result.output;
        EXPECT_TRUE(MatchesPattern(run.boxes[0], c.box)) << run.boxes[0];
        EXPECT_EQ(loggedWhileShown, before + 1) << "the box came up before the link's line was logged";
        EXPECT_EQ(LinkLines().size(), before + 1);
    }

    // With the session running, a link that pilots shows nothing; the same refused link with ShowRefusals=no
    // shows nothing either.
    StartSession();
    const OpenerRun sent = RunOpener(opener + "\"" + kParis + "\"");
    ASSERT_TRUE(sent.result.finished);
    EXPECT_EQ(sent.result.exitCode, 0u) << sent.result.output;
    EXPECT_TRUE(sent.boxes.empty()) << sent.boxes[0];
    ASSERT_TRUE(WaitForJournalCall(journal, "IFullQuoteWindow.Pilot", 1, std::chrono::seconds(30)));
    EXPECT_EQ(PilotedValues().back(), kParisValue);
    const OpenerRun quiet = RunOpener(Quoted(BinPath("QXLinkOpener.exe")) + " --config " + Quoted(bridgeIni) +
                                      " \"qxpilot:pilot?ticker=TTE\"");
    ASSERT_TRUE(quiet.result.finished);
    EXPECT_EQ(quiet.result.exitCode, 1u) << quiet.result.output;
    EXPECT_TRUE(quiet.boxes.empty()) << quiet.boxes[0];
    EXPECT_TRUE(MatchesPattern(LinkLines().back(), kLinePrefix + "refused \\(ticker-without-market\\)"));
}

// The link log may sit in a folder other users share: it is made readable by its owner only, and a file that is
// not plainly the user's own under its name (here a second name of the trader's own file, as a neighbour could
// plant it) is never written into: the line goes to the user's own folder instead, saying so.
TEST_F(UrlLinkTest, TheLinkLogIsTheUsersAloneAndNeverAnotherFile) {
    const std::string link = std::string("\"qxpilot:pilot?isin=FR0000120271&mic=XPAR&name=") + "own" +
                             std::to_string(GetTickCount64()) + "\"";
    // No daemon runs: the link is refused with 100, and logged all the same.
    RunResult opened = RunQxpilot("open-url --config " + Quoted(bridgeIni) + " " + link);
    ASSERT_TRUE(opened.finished);
    EXPECT_EQ(opened.exitCode, 100u) << opened.output;
    ASSERT_EQ(LinkLines().size(), 1u);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(linkLog().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        LPSTR sid = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid));
        const std::string who = sid;
        LocalFree(sid);
        EXPECT_TRUE(who != "S-1-1-0" && who != "S-1-5-32-545" && who != "S-1-5-11") << "the link log grants " << who;
    }
    LocalFree(descriptor);

    // Planted: another name of the trader's own file.
    ASSERT_TRUE(DeleteFileA(linkLog().c_str()));
    const std::string trader = work.file("orders.txt");
    WriteFileText(trader, "the trader's own file\r\n");
    ASSERT_TRUE(CreateHardLinkA(linkLog().c_str(), trader.c_str(), nullptr));
    char local[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)));
    const std::string ownLog = std::string(local) + "\\QXPilot\\" + qxurl::kLinkLogName;
    const std::size_t before = SplitLines(ReadFileText(ownLog)).size();
    opened = RunQxpilot("open-url --config " + Quoted(bridgeIni) + " " + link);
    ASSERT_TRUE(opened.finished);
    EXPECT_EQ(opened.exitCode, 100u) << opened.output;
    EXPECT_EQ(ReadFileText(trader), "the trader's own file\r\n");
    EXPECT_TRUE(MatchesPattern(opened.output, "warning: .*qxpilot-links\\.log: it has 2 names \\(hard links\\)[^\\r\\n]*; the "
                                              "link is logged in .*QXPilot instead")) << opened.output;
    const std::vector<std::string> own = SplitLines(ReadFileText(ownLog));
    ASSERT_EQ(own.size(), before + 1);
    EXPECT_NE(own.back().find(link.substr(1, link.size() - 2)), std::string::npos) << own.back();

    // The link opener says the same in its box, from the same result: where the line went instead, and why.
    const std::string opener = Quoted(BinPath("QXLinkOpener.exe")) + " --config " + Quoted(boxesIni) + " " + link;
    OpenerRun shown = RunOpener(opener);
    ASSERT_TRUE(shown.result.finished);
    EXPECT_EQ(shown.result.exitCode, 100u) << shown.result.output;
    ASSERT_EQ(shown.boxes.size(), 1u) << shown.result.output;
    EXPECT_TRUE(MatchesPattern(shown.boxes[0], "no-daemon[\\s\\S]*Logged in .*\\\\QXPilot\\\\qxpilot-links\\.log instead: "
                                               ".*link logs\\\\qxpilot-links\\.log: it has 2 names"))
        << shown.boxes[0];
    EXPECT_EQ(SplitLines(ReadFileText(ownLog)).size(), before + 2);
    // And when the user's own log is someone else's file as well, the line is lost, and the box says why.
    const std::string saved = ownLog + ".saved";
    ASSERT_TRUE(MoveFileExA(ownLog.c_str(), saved.c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(CreateHardLinkA(ownLog.c_str(), trader.c_str(), nullptr));
    shown = RunOpener(opener);
    const std::string traderAfter = ReadFileText(trader);
    EXPECT_TRUE(DeleteFileA(ownLog.c_str()));
    EXPECT_TRUE(MoveFileExA(saved.c_str(), ownLog.c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(shown.result.finished);
    EXPECT_EQ(shown.result.exitCode, 100u) << shown.result.output;
    EXPECT_TRUE(MatchesPattern(shown.result.output, "QXLinkOpener: warning: link not logged: .*link logs\\\\"
                                                    "qxpilot-links\\.log: it has \\d names")) << shown.result.output;
    ASSERT_EQ(shown.boxes.size(), 1u) << shown.result.output;
    EXPECT_TRUE(MatchesPattern(shown.boxes[0], "no-daemon[\\s\\S]*Not logged: .*link logs\\\\qxpilot-links\\.log: it "
                                               "has \\d names[^\\n]*\\.$"))
        << shown.boxes[0];
    EXPECT_EQ(traderAfter, "the trader's own file\r\n");
}

// A mapping file that someone other than the administrators and the user can change decides nothing for a link,
// however the link was registered (an installer registers for every user without register-url's check): the
// link is refused as unsafe-config, logged in the user's own folder rather than the LogDir that file names, and
// the opener shows why even though the file says ShowRefusals=no (a neighbour's file would say that). The same
// file, once the user's own again, is used as it says.
TEST_F(UrlLinkTest, AMappingFileOthersMayChangeDecidesNothing) {
    const std::string shared = work.file("shared");
    ASSERT_TRUE(CreateDirectoryA(shared.c_str(), nullptr));
    const std::string planted = shared + "\\bridge.ini";
    const std::string plantedLogs = work.file("planted logs");
    WriteFileText(planted, std::regex_replace(ReadFileText(bridgeIni), std::regex("LogDir=[^\r\n]*"),
                                              "LogDir=" + plantedLogs, std::regex_constants::format_first_only));
    // Everyone may write it: Wine keeps that as the file's mode, and shows it again as Everyone's write.
    PACL open = nullptr;
    EXPLICIT_ACCESS_A everyone{};
    BuildExplicitAccessWithNameA(&everyone, const_cast<char*>("EVERYONE"), GENERIC_ALL, SET_ACCESS, NO_INHERITANCE);
    ASSERT_EQ(SetEntriesInAclA(1, &everyone, nullptr, &open), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(SetNamedSecurityInfoA(const_cast<char*>(planted.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, open, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(open);
    char local[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)));
    const std::string ownLog = std::string(local) + "\\QXPilot\\" + qxurl::kLinkLogName;
    const std::string link = "qxpilot:pilot?isin=FR0000120271&mic=XPAR&name=unsafe" + std::to_string(GetTickCount64());
    const std::string reason = "refused \\(unsafe-config\\): .*bridge\\.ini is not used: someone other than the "
                               "administrators and you can change it: .*shared\\\\bridge\\.ini: Everyone \\(S-1-1-0\\) "
                               "may write, delete";
    for (const bool isOpener : {false, true}) {
        SCOPED_TRACE(isOpener ? "QXLinkOpener.exe" : "qxpilot open-url");
        const std::size_t before = SplitLines(ReadFileText(ownLog)).size();
        const std::string program = isOpener ? Quoted(BinPath("QXLinkOpener.exe")) : Quoted(BinPath("qxpilot.exe")) + " open-url";
        const OpenerRun run = RunOpener(program + " --config " + Quoted(planted) + " \"" + link + "\"");
        ASSERT_TRUE(run.result.finished);
        EXPECT_EQ(run.result.exitCode, 1u) << run.result.output;
        EXPECT_TRUE(MatchesPattern(run.result.output, reason)) << run.result.output;
        const std::vector<std::string> own = SplitLines(ReadFileText(ownLog));
        ASSERT_EQ(own.size(), before + 1);
        EXPECT_TRUE(MatchesPattern(own.back(), kLinePrefix + "refused \\(unsafe-config\\) \"" +
                                                   std::regex_replace(link, std::regex("[?.]"), "\\$&") + "\": "))
            << own.back();
        EXPECT_EQ(GetFileAttributesA(plantedLogs.c_str()), INVALID_FILE_ATTRIBUTES) << "the file's LogDir was used";
        ASSERT_EQ(run.boxes.size(), isOpener ? 1u : 0u) << run.result.output;
        if (isOpener) {
            EXPECT_TRUE(MatchesPattern(run.boxes[0], "This link moved nothing in the terminal: refused "
                                                     "\\(unsafe-config\\)\\.[\\s\\S]*Everyone \\(S-1-1-0\\) may write"
                                                     "[\\s\\S]*Logged in .*\\\\QXPilot\\\\qxpilot-links\\.log\\."))
                << run.boxes[0];
        }
    }

    // The user's own again: the file is used as it says, its LogDir and ShowRefusals=no included.
    PACL own = nullptr;
    EXPLICIT_ACCESS_A user{};
    BuildExplicitAccessWithNameA(&user, const_cast<char*>("CURRENT_USER"), GENERIC_ALL, SET_ACCESS, NO_INHERITANCE);
    ASSERT_EQ(SetEntriesInAclA(1, &user, nullptr, &own), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(SetNamedSecurityInfoA(const_cast<char*>(planted.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, own, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(own);
    const OpenerRun used = RunOpener(Quoted(BinPath("QXLinkOpener.exe")) + " --config " + Quoted(planted) + " \"" +
                                     link + "\"");
    ASSERT_TRUE(used.result.finished);
    EXPECT_EQ(used.result.exitCode, 100u) << used.result.output;
    EXPECT_TRUE(used.boxes.empty()) << used.boxes[0];
    const std::vector<std::string> lines = SplitLines(ReadFileText(plantedLogs + "\\" + qxurl::kLinkLogName));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(MatchesPattern(lines[0], kLinePrefix + "no-daemon ")) << lines[0];
}

// A link opened many times at once (a desk double-clicking, a page opening it in a loop): each opener is a
// process of its own, each logs its line under the log's lock, the daemon takes every request.
TEST_F(UrlLinkTest, FiftyLinksAtOnceEachLeaveOneWholeLine) {
    StartSession();
    // While the links are opened this test holds the log's lock, as a link being logged would: no link may
    // write meanwhile (Wine does not refuse a write into a range another process locked, so a writer that
    // ignored the lock would show here), and once it is let go the waiting links all write together.
    ASSERT_TRUE(CreateDirectoryA(linkLogDir.c_str(), nullptr));
    const std::string logPath = linkLog();
    qxbridge::OwnerOnlyOpen opened = qxbridge::OpenOwnerOnly(std::wstring(logPath.begin(), logPath.end()), GENERIC_WRITE);
    ASSERT_TRUE(opened.file) << opened.problem;
    qx::UniqueFile log = std::move(opened.file);
    OVERLAPPED start{};
    ASSERT_TRUE(LockFileEx(log.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &start));
    qx::FileRangeLock held(log.get());
    constexpr int kLinks = 50;
    std::vector<std::unique_ptr<ChildProcess>> links;
    for (int i = 0; i < kLinks; ++i) {
        links.push_back(std::make_unique<ChildProcess>());
        // The link opener and qxpilot open-url in turn: both take the same lock.
        const std::string opener = i % 3 ? Quoted(BinPath("QXLinkOpener.exe")) : Quoted(BinPath("qxpilot.exe")) + " open-url";
        const std::string command = opener + " --config " + Quoted(bridgeIni) + " \"" + (i % 2 ? kXetra : kParis) + "\"";
        ASSERT_TRUE(links.back()->start(command)) << i;
    }
    // Held until the daemon has taken every pilot (each link is then at its log line) or for 2 s at most, well
    // within the 5 s a link waits for the lock: how long it is held changes how many links meet at the lock,
    // never the outcome.
    auto handled = [&] {
        const std::vector<std::string> texts = LogTexts(logDir.path());
        return std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
                   return text.rfind("Value that had been sent to Quodrix", 0) == 0;
               }) >= kLinks;
    };
    WaitUntil(handled, std::chrono::seconds(2));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(log.get(), &size));
    EXPECT_EQ(size.QuadPart, 0) << "a link wrote while the log was locked:\n" << ReadFileText(linkLog());
    EXPECT_TRUE(qx::UnlockWholeFile(held.release()));
    log.reset();
    for (int i = 0; i < kLinks; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(links[i]->wait(std::chrono::seconds(60)), 0u);
    }
    const std::vector<std::string> lines = LinkLines();
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kLinks));
    const std::regex whole(kLinePrefix + "sent \"(qxpilot:pilot\\?isin=FR0000120271&mic=XPAR|"
                                         "qxpilot://pilot/\\?isin=DE0007164600&mic=XETR)\": PilotQuodrix\\([^()]*\\)$");
    std::set<std::string> pids;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_search(line, whole)) << "torn or foreign line: " << line;
        pids.insert(line.substr(24, line.find(' ', 28) - 24));
    }
    EXPECT_EQ(pids.size(), static_cast<std::size_t>(kLinks)) << "one line per process";
    // The daemon took them all and still serves; the terminal received one of the two values last.
    ASSERT_TRUE(SendLogMarker(logDir.path(), "after-burst"));
    ASSERT_TRUE(WaitForJournalCall(journal, "IFullQuoteWindow.Pilot", 1, std::chrono::seconds(30)));
    const std::string last = PilotedValues().back();
    EXPECT_TRUE(last == kParisValue || last == kXetraValue) << last;

    // A link that carries a line break of its own (CreateProcess passes one where a shell would not) is still one
    // line, escaped, and is refused.
    const RunResult hostile = RunQxpilot("open-url --config " + Quoted(bridgeIni) +
                                         " \"qxpilot:pilot?isin=FR0000120271\r\n2026-01-01 00:00:00.000 pid 1 sent\"");
    ASSERT_TRUE(hostile.finished);
    EXPECT_EQ(hostile.exitCode, 1u) << hostile.output;
    const std::vector<std::string> after = LinkLines();
    ASSERT_EQ(after.size(), lines.size() + 1);
    EXPECT_TRUE(MatchesPattern(after.back(), kLinePrefix + "refused \\(bad-link\\) \"qxpilot:pilot\\?isin=FR0000120271"
                                                           "\\\\x0D\\\\x0A2026-01-01 00:00:00\\.000 pid 1 sent\": "))
        << after.back();
}

}  // namespace
