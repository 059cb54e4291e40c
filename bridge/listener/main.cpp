// QXBridge.exe: the FDC3 and hyperlink bridge of one desktop session. Windowless, like the daemon:
//   QXBridge.exe [--config FILE] [--port N] [--token-file FILE]     serve until asked to stop
//   QXBridge.exe --stop [--config FILE] [--port N]                   ask the session's bridge to end
//   QXBridge.exe --start-at-logon [--config FILE]                     start it at each logon of this user
//   QXBridge.exe --no-start-at-logon                                  no longer
// At start it makes sure a daemon serves (through IQXPilotSt.dll), sends the start request, registers the
// configuration's modules, listens on 127.0.0.1 and then writes its token file: a program waiting for that file
// knows the bridge serves; the file exists only while it does. Exit status: 0 ended on request, 2 usage or
// configuration, 3 another bridge of the session holds the port, 4 cannot listen (the holder named on standard
// error, in the log and in the event log), 5 cannot make or write the token, 6 the configuration or the daemon it
// names can be changed by someone other than the administrators and this user (named likewise).
#include "bridge/AdapterPage.h"
#include "bridge/BridgeConfig.h"
#include "bridge/BridgeFile.h"
#include "bridge/IntentRoutes.h"
#include "bridge/PilotJson.h"
#include "bridge/RequestPolicy.h"
#include "bridge/Text.h"
#include "bridge/WriteAccess.h"
#include "bridge/listener/BridgeLog.h"
#include "bridge/listener/DaemonLink.h"
#include "bridge/listener/EventLog.h"
#include "bridge/listener/Listener.h"
#include "bridge/listener/LogonStart.h"
#include "bridge/listener/PeerSession.h"
#include "bridge/listener/PilotWorker.h"
#include "bridge/listener/StopSignal.h"
#include "bridge/listener/TokenFile.h"
#include "client/IQXPilotSt.h"
#include "common/UniqueResource.h"
#include "common/WideText.h"

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#ifndef QX_BRIDGE_VERSION
#define QX_BRIDGE_VERSION "0"
#endif

namespace {

using namespace qxbridge;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitClaimed = 3;
constexpr int kExitListen = 4;
constexpr int kExitToken = 5;
constexpr int kExitUnsafe = 6;
constexpr int kAdapterResource = 1;

// To the standard error the program was given, if any (a windowless program started from a shell has one under
// some launchers and none under others): the log says it too.
void Say(const std::string& text) {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    const std::string line = text + "\n";
    DWORD written = 0;
    if (!WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) return;
}

std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) return L".";
        if (got < path.size()) {
            path.resize(got);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring LocalAppDataFolder() {
    wchar_t buffer[MAX_PATH];
    const DWORD got = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
    if (got == 0 || got >= MAX_PATH) return ProgramFolder();
    return std::wstring(buffer) + L"\\QXPilot";
}

struct Arguments {
    bool stop = false;
    bool startAtLogon = false;
    bool noStartAtLogon = false;
    bool help = false;
    std::optional<std::wstring> config;
    std::optional<int> port;
    std::optional<std::wstring> tokenFile;
    std::string error;
};

Arguments ParseArguments() {
    Arguments out;
    int argc = 0;
    qx::UniqueLocal<LPWSTR*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!argv) {
        out.error = "cannot read the command line";
        return out;
    }
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv.get()[i];
        const bool hasValue = i + 1 < argc;
        if (arg == L"--stop") {
            out.stop = true;
        } else if (arg == L"--start-at-logon") {
            out.startAtLogon = true;
        } else if (arg == L"--no-start-at-logon") {
            out.noStartAtLogon = true;
        } else if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            out.help = true;
        } else if (arg == L"--config" && hasValue) {
            out.config = argv.get()[++i];
        } else if (arg == L"--token-file" && hasValue) {
            out.tokenFile = argv.get()[++i];
        } else if (arg == L"--port" && hasValue) {
            int port = 0;
            if (!ParseInt32(qx::Utf8FromWide(argv.get()[++i]), port) || port < 1 || port > 65535) {
                out.error = "--port takes a port number from 1 to 65535";
                return out;
            }
            out.port = port;
        } else {
            out.error = "unknown or incomplete argument " + Printable(qx::Utf8FromWide(arg));
            return out;
        }
    }
    return out;
}

constexpr char kUsage[] =
    "usage: QXBridge.exe [--config FILE] [--port N] [--token-file FILE]\n"
    "       QXBridge.exe --stop [--config FILE] [--port N]\n"
    "       QXBridge.exe --start-at-logon [--config FILE] | --no-start-at-logon\n"
    "FILE defaults to bridge.ini beside QXBridge.exe; the port to [Listener] Port (47800) + the session id; the\n"
    "token file to %LOCALAPPDATA%\\QXPilot\\QXBridge-<port>.token. See docs/fdc3-and-hyperlinks.md.";

std::optional<std::string> AdapterPageResource() {
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kAdapterResource), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!found) return std::nullopt;
    const HGLOBAL loaded = LoadResource(nullptr, found);  // a module's resource: nothing to free
    const DWORD size = SizeofResource(nullptr, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || size == 0) return std::nullopt;
    return std::string(static_cast<const char*>(bytes), size);
}

// The token file tells the user's programs that a bridge serves: it exists only while this one does. A file left
// by a bridge that crashed is removed as soon as this one holds the port's name, and the file is removed again on
// every way out (the process ends through ExitProcess only after Remove).
class TokenFileKeeper {
public:
    TokenFileKeeper(std::wstring path, BridgeLog& log) : m_path(std::move(path)), m_log(log) {
        if (DeleteFileW(m_path.c_str())) {
            m_log.Write("Removed the token file of an earlier run that did not end cleanly: " +
                        PrintablePath(qx::Utf8FromWide(m_path)));
        } else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
            m_log.Write("Cannot remove the token file of an earlier run (system error " +
                        std::to_string(GetLastError()) + "): " + PrintablePath(qx::Utf8FromWide(m_path)));
        }
    }
    ~TokenFileKeeper() { Remove(); }
    TokenFileKeeper(const TokenFileKeeper&) = delete;
    TokenFileKeeper& operator=(const TokenFileKeeper&) = delete;

    const std::wstring& path() const { return m_path; }
    void Remove() {
        if (m_removed) return;
        m_removed = true;
        if (!DeleteFileW(m_path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
            GetLastError() != ERROR_PATH_NOT_FOUND)
            m_log.Write("Cannot remove the token file (system error " + std::to_string(GetLastError()) + ")");
    }

private:
    std::wstring m_path;
    BridgeLog& m_log;
    bool m_removed = false;
};

// The log in `logDir`, or, when a file there cannot be used (another account's, a link), in the user's own
// folder, saying why.
void OpenLog(BridgeLog& log, const std::wstring& logDir, int port) {
    const std::wstring name = L"\\QXBridge-" + std::to_wstring(port) + L".log";
    if (!CreateDirectoryW(logDir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        Say("QXBridge: cannot make the log folder " + qx::Utf8FromWide(logDir));
    const std::string refused = log.Open(logDir + name);
    if (refused.empty()) return;
    const std::string first = "the log " + qx::Utf8FromWide(logDir + name) + " is not used: " + refused;
    Say("QXBridge: " + first);
    const std::wstring own = LocalAppDataFolder();
    if (own == logDir) return;
    if (!CreateDirectoryW(own.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return;
    if (!log.Open(own + name).empty()) {
        Say("QXBridge: cannot open the log " + qx::Utf8FromWide(own + name) + " either: going on without it");
        return;
    }
    log.Write("Logging here: " + PrintablePath(first));
    Say("QXBridge: logging to " + qx::Utf8FromWide(own + name) + " instead");
}

// The daemon the bridge starts: [Bridge] Daemon, else QXPilotSt.exe beside QXBridge.exe.
std::string DaemonPath(const BridgeConfig& config) {
    return config.daemon.empty() ? qx::Utf8FromWide(ProgramFolder() + L"\\QXPilotSt.exe") : config.daemon;
}

// What the configuration at `configPath` makes this session run that someone other than the administrators and
// this user can change: the file itself (or its folder, or one above), and the daemon it starts. Nothing to
// check when the file cannot be read: it is not used then.
std::vector<WriteFinding> UnsafeToRun(bool read, const std::wstring& configPath, const std::string& daemonPath) {
    if (!read) return {};
    return CheckOwnSession({{qx::FullPath(configPath).value_or(configPath), false}, {qx::WideFromUtf8(daemonPath), true}});
}

std::string UnsafeReason(const std::vector<WriteFinding>& unsafe) {
    return "someone other than the administrators and this user can change the configuration or the daemon it "
           "starts, so neither is used: " + DescribeFindings(unsafe) +
           " (see \"Files the bridge runs\" in docs/fdc3-and-hyperlinks.md)";
}

int Serve(const Arguments& args) {
    const std::wstring configPath = args.config.value_or(ProgramFolder() + L"\\bridge.ini");
    const std::optional<std::string> text = ReadBridgeFile(configPath);
    ConfigParse parse;
    if (text) parse = ParseBridgeConfig(*text);
    const BridgeConfig& config = parse.config;
    const std::string daemonPath = DaemonPath(config);
    // The file decides what this session runs (the daemon) and where it logs. The machine's Run key that an
    // installer wrote starts every user's bridge on it, and nothing checked it then: a file or daemon that someone
    // other than the administrators and this user can change is not used, and none of its settings is.
    const std::vector<WriteFinding> unsafe = UnsafeToRun(text.has_value(), configPath, daemonPath);

    const unsigned long session = OwnSession();
    std::optional<int> port = args.port;
    if (!port) port = PortForSession(unsafe.empty() ? config.basePort : kDefaultBasePort, session);

    BridgeLog log;
    OpenLog(log, config.logDir.empty() || !unsafe.empty() ? LocalAppDataFolder() : qx::WideFromUtf8(config.logDir),
            port.value_or(0));
    log.Write(std::string("QXBridge ") + QX_BRIDGE_VERSION + " starting: configuration " +
              PrintablePath(qx::Utf8FromWide(configPath)) + ", session " + std::to_string(session) + ", process " +
              std::to_string(GetCurrentProcessId()));

    auto fail = [&](int status, const std::string& reason) {
        log.Write("Not started: " + reason);
        Say("QXBridge: " + reason);
        return status;
    };
    if (!port) return fail(kExitUsage, "[Listener] Port + session " + std::to_string(session) + " passes 65535");

    RunningBridge running;
    std::string reason;
    // Another bridge of this session serves the port: its token file is its own, and stays.
    if (!running.Claim(*port, reason)) return fail(kExitClaimed, reason);
    TokenFileKeeper tokenFile(
        args.tokenFile.value_or(LocalAppDataFolder() + L"\\QXBridge-" + std::to_wstring(*port) + L".token"), log);

    if (!text) return fail(kExitUsage, "cannot read the configuration " + PrintablePath(qx::Utf8FromWide(configPath)));
    if (!unsafe.empty()) {
        // Said as loudly as a port someone else holds: on a shared machine it is someone's attempt, or a folder
        // that IT left open.
        const std::string line = UnsafeReason(unsafe);
        const std::string event = ReportError(kEventUnsafeFiles, "QXBridge will not start: " + line);
        if (!event.empty()) log.Write("No event log entry: " + event);
        return fail(kExitUnsafe, line);
    }
    // The bridge serves, but refuses every pilot while its file has a problem, as links do: a value left out
    // could change what is piloted. The page and the refusals tell the desk why.
    for (const ConfigProblem& p : parse.problems)
        log.Write("Configuration line " + std::to_string(p.line) + ": " + p.reason);
    if (!parse.problems.empty()) log.Write("Every pilot is refused until the configuration is mended: " +
                                           DescribeProblems(parse));

    const std::optional<std::string> token = NewToken();
    if (!token) return fail(kExitToken, "cannot draw a random token");
    const std::optional<std::string> pageSource = AdapterPageResource();
    if (!pageSource) return fail(kExitUsage, "the adapter page is missing from QXBridge.exe");
    // The adapter listens for the intents the configuration routes, no others.
    AdapterSettings settings{*token, config.followChannel, IntentNames(config.intents), QX_BRIDGE_VERSION};
    const std::optional<std::string> page = InjectSettings(*pageSource, AdapterSettingsJson(settings));
    if (!page) return fail(kExitUsage, "the adapter page has no single settings placeholder");

    PilotWorker worker([&](const PilotArguments& arguments, WindowSet windows) {
        int code = CallPilot(arguments, windows);
        if (code == IQXP_NO_DAEMON) {
            // The daemon was stopped or ended since: start it again, as at the bridge's start, and retry once.
            log.Write("No daemon serves the session: running the start sequence again");
            if (RunStartSequence(config, daemonPath, log)) code = CallPilot(arguments, windows);
        }
        if (code == IQXP_DAEMON_TOO_OLD)
            log.Write("The daemon serving the session does not know the request for chosen windows (code 109, system "
                      "error " + std::to_string(GetSystemLastError()) + "): intents that move only some windows are "
                      "refused until QXPilotSt.exe is updated; a broadcast and intents mapped to All still pilot");
        return code;
    });
    // A library call stuck on a daemon that does not answer: the process ends without waiting for it (the
    // worker's thread would still use what a return would destroy).
    auto endStuck = [&](int status) {
        tokenFile.Remove();
        log.Flush();
        ExitProcess(static_cast<UINT>(status));
    };

    ListenerSetup setup;
    setup.identity = {*port, *token, config.allowedOrigins};
    setup.config = config;
    setup.page = *page;
    setup.configRefusal = DescribeProblems(parse);
    setup.session = session;
    setup.pid = GetCurrentProcessId();
    Listener listener(setup, worker, log);
    const std::string bound = listener.Bind();
    if (!bound.empty()) {
        // Said loudly: the port is predictable (base + session), and whoever holds it keeps this user's bridge
        // out. Name the holder where the system says, and leave an event for the desk's monitoring.
        const std::string holders = DescribePortHolders(ReadSystemView(session), static_cast<std::uint16_t>(*port),
                                                        GetCurrentProcessId());
        const std::string line = bound + "; " + holders + " (user session " + std::to_string(session) +
                                 "; see \"A port someone else holds\" in docs/fdc3-and-hyperlinks.md)";
        const std::string event = ReportError(kEventCannotListen, "QXBridge cannot serve: " + line);
        if (!event.empty()) log.Write("No event log entry: " + event);
        if (!worker.Stop(std::chrono::seconds(5))) {
            log.Write("Not started: " + line);
            Say("QXBridge: " + line);
            endStuck(kExitListen);
        }
        return fail(kExitListen, line);
    }

    // The daemon first: a program that sees the token file may pilot at once.
    if (!worker.RunFirst([&] { RunStartSequence(config, daemonPath, log); }, std::chrono::seconds(60)))
        log.Write("The start sequence has not ended within 60 s: serving meanwhile");

    const std::string written = WriteTokenFile(tokenFile.path(), *token);
    if (!written.empty()) {
        const std::string line = written + ": " + PrintablePath(qx::Utf8FromWide(tokenFile.path()));
        if (!worker.Stop(std::chrono::seconds(5))) {
            log.Write("Not started: " + line);
            endStuck(kExitToken);
        }
        return fail(kExitToken, line);
    }
    log.Write(OtherSessionsExist(session) ? "Other desktop sessions exist on this machine"
                                          : "No other desktop session exists on this machine");
    log.Write("Listening on http://127.0.0.1:" + std::to_string(*port) + "/ (token file " +
              PrintablePath(qx::Utf8FromWide(tokenFile.path())) + ")");

    listener.Run(running.StopEvent());

    tokenFile.Remove();
    if (!worker.Stop(std::chrono::seconds(5))) {
        log.Write("QXBridge ended (a call to the daemon was still under way)");
        endStuck(kExitOk);
    }
    log.Flush();
    log.Write("QXBridge ended");
    return kExitOk;
}

int LogonCommandLine(const Arguments& args) {
    if (args.noStartAtLogon) {
        bool removed = false;
        const std::string failed = RemoveStartAtLogon(removed);
        if (!failed.empty()) {
            Say("QXBridge: " + failed);
            return kExitUsage;
        }
        Say(removed ? "QXBridge: no longer started at logon" : "QXBridge: was not started at logon");
        return kExitOk;
    }
    const std::wstring given = args.config.value_or(ProgramFolder() + L"\\bridge.ini");
    const std::wstring config = qx::FullPath(given).value_or(given);
    const std::optional<std::string> text = ReadBridgeFile(config);
    if (!text) {
        Say("QXBridge: cannot read " + qx::Utf8FromWide(config) + ": not set to start at logon");
        return kExitUsage;
    }
    const ConfigParse parsed = ParseBridgeConfig(*text);
    const std::size_t problems = parsed.problems.size();
    const std::vector<WriteFinding> unsafe = UnsafeToRun(true, config, DaemonPath(parsed.config));
    if (!unsafe.empty()) {
        Say("QXBridge: " + UnsafeReason(unsafe) + ": not set to start at logon");
        return kExitUnsafe;
    }
    wchar_t program[MAX_PATH];
    const DWORD got = GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (got == 0 || got >= MAX_PATH) {
        Say("QXBridge: cannot read its own path");
        return kExitUsage;
    }
    const std::wstring command = LogonCommand(program, config);
    const std::string failed = SetStartAtLogon(command);
    if (!failed.empty()) {
        Say("QXBridge: " + failed);
        return kExitUsage;
    }
    Say("QXBridge: starts at each logon of this user: " + qx::Utf8FromWide(command));
    if (problems > 0)
        Say("QXBridge: the configuration has " + std::to_string(problems) +
            " problem(s): the bridge refuses every pilot until they are mended (qxpilot check-bridge lists them)");
    return kExitOk;
}

int StopCommand(const Arguments& args) {
    std::optional<int> port = args.port;
    if (!port) {
        int base = kDefaultBasePort;
        if (args.config) {
            if (const std::optional<std::string> text = ReadBridgeFile(*args.config))
                base = ParseBridgeConfig(*text).config.basePort;
        }
        port = PortForSession(base, OwnSession());
    }
    if (!port) {
        Say("QXBridge: no port for this session");
        return kExitUsage;
    }
    std::string message;
    const int status = StopRunningBridge(*port, 15000, message);
    Say("QXBridge: " + message);
    return status;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const Arguments args = ParseArguments();
    if (!args.error.empty()) {
        Say("QXBridge: " + args.error + "\n" + kUsage);
        return kExitUsage;
    }
    if (args.help) {
        Say(kUsage);
        return kExitOk;
    }
    if (args.startAtLogon || args.noStartAtLogon) return LogonCommandLine(args);
    return args.stop ? StopCommand(args) : Serve(args);
}
