// register-url, unregister-url and open-url: qxpilot: links opened from Excel, a browser or a chat message pilot
// the terminal through the bridge's mapping file and IQXPilotSt.dll, and only when a daemon already serves the
// session: a link never starts anything. A link runs QXLinkOpener.exe from the shell with no console to read, so
// each link leaves one line in the link log, and one that moved nothing also says why in a message box.
#include "bridge/BridgeConfig.h"
#include "bridge/BridgeFile.h"
#include "bridge/InstrumentMapping.h"
#include "bridge/LibraryCodes.h"
#include "bridge/OwnerOnlyFile.h"
#include "bridge/Text.h"
#include "bridge/WriteAccess.h"
#include "bridge/links/LinkCommands.h"
#include "bridge/links/UrlLinks.h"
#include "client/IQXPilotSt.h"
#include "common/UniqueResource.h"
#include "common/WideText.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoLibrary = 3;

// How long open-url waits for the link log's lock (other links being logged) before it gives the line up.
constexpr DWORD kLogLockWaitMs = 5000;

// ---- Text and paths.

std::string ErrorText(DWORD error) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    std::string line(text, length < sizeof text ? length : 0);
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
    return "system error " + std::to_string(error) + (line.empty() ? "" : ": " + line);
}

// The full path of this qxpilot.exe; empty when it does not fit.
std::wstring ExePath() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return path;
}

std::wstring ExeFolder() {
    std::wstring path = ExePath();
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// ---- The scheme's registration.

struct Scope {
    HKEY root;
    const char* rootName;
    const char* who;
};
const Scope kUserScope{HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "the current user"};
const Scope kMachineScope{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "every user of this machine"};
// Links are opened by 64-bit shells: an x86 qxpilot writes where they read.
constexpr REGSAM kView = KEY_WOW64_64KEY;

std::wstring SchemeKey() { return qx::WideFromUtf8(qxurl::kSchemeKey); }
std::string KeyName(const Scope& scope, const std::string& below = {}) {
    return std::string(scope.rootName) + "\\" + qxurl::kSchemeKey + (below.empty() ? "" : "\\" + below);
}

// A string value (nullptr name: the default); none when the key or the value is absent or not a string. A value
// of any length is read whole: a long command is still someone's command.
std::optional<std::string> ReadString(const Scope& scope, const std::wstring& subkey, const wchar_t* name) {
    qx::UniqueRegistryKey key;
    if (RegOpenKeyExW(scope.root, subkey.c_str(), 0, KEY_QUERY_VALUE | kView, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // Room for a terminator the value may lack.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>((value.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return qx::Utf8FromWide(value.c_str());
}

bool KeyExists(const Scope& scope) {
    qx::UniqueRegistryKey key;
    return RegOpenKeyExW(scope.root, SchemeKey().c_str(), 0, KEY_QUERY_VALUE | kView, key.put()) == ERROR_SUCCESS;
}

std::optional<std::string> RegisteredCommand(const Scope& scope) {
    return ReadString(scope, SchemeKey() + L"\\shell\\open\\command", nullptr);
}

// Removes the scheme's key tree; the system error, or 0.
LSTATUS DeleteScheme(const Scope& scope) {
    qx::UniqueRegistryKey classes;
    LSTATUS status = RegOpenKeyExW(scope.root, L"Software\\Classes", 0,
                                   DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | kView,
                                   classes.put());
    if (status != ERROR_SUCCESS) return status;
    return RegDeleteTreeW(classes.get(), L"qxpilot");
}

LSTATUS WriteString(const Scope& scope, const std::wstring& subkey, const wchar_t* name, const std::string& value) {
    qx::UniqueRegistryKey key;
    LSTATUS status = RegCreateKeyExW(scope.root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | kView, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    const std::wstring wide = qx::WideFromUtf8(value);
    return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

struct ScopeArguments {
    const Scope* scope = &kUserScope;
    std::optional<std::string> config;
    bool help = false;
    std::string problem;
};

ScopeArguments ParseScopeArguments(const std::vector<std::string>& args, bool takesConfig) {
    ScopeArguments out;
    bool scopeGiven = false;
    for (std::size_t i = 0; i < args.size() && out.problem.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--user" || arg == "--all-users") {
            if (scopeGiven) out.problem = "give one of --user and --all-users";
            scopeGiven = true;
            out.scope = arg == "--user" ? &kUserScope : &kMachineScope;
        } else if (takesConfig && arg == "--config") {
            if (i + 1 >= args.size()) {
                out.problem = "--config needs a file";
            } else if (out.config) {
                out.problem = "--config is given twice";
            } else {
                out.config = args[++i];
            }
        } else {
            out.problem = "unexpected argument " + qxbridge::Printable(arg);
        }
    }
    if (out.problem.empty() && !out.help && takesConfig && !out.config) out.problem = "--config FILE is required";
    return out;
}

void RegisterUsage(FILE* out) {
    std::fprintf(out,
                 "usage: qxpilot register-url --config FILE [--user | --all-users]\n\n"
                 "Makes qxpilot: links (qxpilot:pilot?isin=...&mic=...) open with QXLinkOpener.exe beside this\n"
                 "qxpilot.exe, a program without a console that maps them through the bridge's mapping FILE\n"
                 "(checked first: a file with problems is refused) and pilots the terminal when a daemon already\n"
                 "serves the session. Writes the URL protocol qxpilot under Software\\Classes and prints what it\n"
                 "wrote.\n"
                 "  --user       for the current user, in HKEY_CURRENT_USER (the default)\n"
                 "  --all-users  for every user of the machine, in HKEY_LOCAL_MACHINE (administrator rights)\n"
                 "FILE, and with --all-users also QXLinkOpener.exe and IQXPilotSt.dll, must be such that only the\n"
                 "administrators (and, for --user, you) can change them, their folders and the folders above.\n"
                 "Exit status: 0 registered, 1 refused (FILE unreadable, with problems or changeable by others,\n"
                 "QXLinkOpener.exe missing, the scheme registered to another program, the registry refused),\n"
                 "2 usage.\n");
}

void UnregisterUsage(FILE* out) {
    std::fprintf(out,
                 "usage: qxpilot unregister-url [--user | --all-users]\n\n"
                 "Removes the qxpilot URL protocol that register-url wrote (HKEY_CURRENT_USER, or with\n"
                 "--all-users HKEY_LOCAL_MACHINE), only when its command runs a QXLinkOpener.exe or a qxpilot.exe.\n"
                 "Exit status: 0 removed or nothing to remove, 1 left in place (another program's) or the\n"
                 "registry refused, 2 usage.\n");
}

void OpenUsage(FILE* out, const LinkOpener& opener) {
    std::fprintf(out,
                 "usage: %s [--config FILE] URL\n\n"
                 "What a qxpilot: link does (registered links run QXLinkOpener.exe, which has no console). Maps URL\n"
                 "through the bridge's mapping FILE (default: bridge.ini beside this program) and sends the pilot\n"
                 "request through IQXPilotSt.dll, only to a daemon that already serves the session: a link never starts\n"
                 "the daemon. A link with intent=NAME moves only the windows the FILE's [Intents] routes NAME to\n"
                 "(ViewChart: the charts); one without, every window. Appends one line per link to qxpilot-links.log in the mapping file's [Bridge] LogDir,\n"
                 "else in %%LOCALAPPDATA%%\\QXPilot; QXLinkOpener.exe also shows a link that moved nothing in a\n"
                 "message box, unless FILE says [Links] ShowRefusals=no. A FILE that someone other than the\n"
                 "administrators and you can change (or its folder, or one above) is not used.\n"
                 "Exit status: 0 sent, 1 refused (unreadable, faulty or unsafe FILE, malformed link, instrument\n"
                 "that does not map), 2 usage, 3 IQXPilotSt.dll not found, 100 no daemon.\n",
                 opener.usage);
}

// ---- The link log.

std::string LocalAppData() {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return qx::Utf8FromWide(path);
}

// Appends `line` under an exclusive lock of the whole file: links opened together are logged by as many
// processes at once, and only the lock keeps each of their lines whole. The file is readable by its owner only,
// never another account's, and set aside past its size. Empty on success, else why not.
std::string AppendToLinkLog(const std::string& folder, const std::string& line) {
    if (folder.empty()) return "no folder for the link log";
    const std::wstring wideFolder = qx::WideFromUtf8(folder);
    const int created = SHCreateDirectoryExW(nullptr, wideFolder.c_str(), nullptr);
    if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS && created != ERROR_FILE_EXISTS)
        return "cannot create " + folder + " (" + ErrorText(static_cast<DWORD>(created)) + ")";
    return qxbridge::AppendSharedLogLine(wideFolder + L"\\" + qx::WideFromUtf8(qxurl::kLinkLogName), line,
                                         qxbridge::kLogFileCap, kLogLockWaitMs);
}

// Where open-url reports a link: the opener's error stream, the link log, and for QXLinkOpener.exe a message box.
struct LinkReport {
    const LinkOpener& opener;
    std::string logFolder;
    bool showRefusals;
};

// The link's line in the log; what became of it, for the message box: where it went, or why it did not.
std::string LogLink(const LinkReport& report, const std::string& outcome, const std::string& link,
                    const std::string& detail) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    qxurl::LinkLogRecord record;
    record.year = now.wYear;
    record.month = now.wMonth;
    record.day = now.wDay;
    record.hour = now.wHour;
    record.minute = now.wMinute;
    record.second = now.wSecond;
    record.millisecond = now.wMilliseconds;
    record.pid = GetCurrentProcessId();
    record.outcome = outcome;
    record.link = link;
    record.detail = detail;
    const std::string line = qxurl::LinkLogLine(record);
    const std::string problem = AppendToLinkLog(report.logFolder, line);
    if (problem.empty()) return "Logged in " + report.logFolder + "\\" + qxurl::kLinkLogName + ".";
    // A log that cannot be used there (another account's file, say) is kept in the user's own folder instead.
    const std::string own = qxurl::LinkLogFolder("", "", LocalAppData());
    if (own != report.logFolder && AppendToLinkLog(own, line).empty()) {
        std::fprintf(stderr, "%s: warning: %s; the link is logged in %s instead\n", report.opener.name,
                     problem.c_str(), own.c_str());
        return "Logged in " + own + "\\" + qxurl::kLinkLogName + " instead: " + problem + ".";
    }
    std::fprintf(stderr, "%s: warning: link not logged: %s\n", report.opener.name, problem.c_str());
    return "Not logged: " + problem + ".";
}

// A link that moved nothing, told to the person who clicked it. Shown after the line is logged, so that the
// log is complete however long the box stays open.
void ShowRefusal(const LinkReport& report, const std::string& message) {
    if (MessageBoxW(nullptr, qx::WideFromUtf8(message).c_str(), L"QXPilot link",
                    MB_OK | MB_ICONWARNING | MB_SETFOREGROUND) == 0)
        std::fprintf(stderr, "%s: cannot show the message box (%s)\n", report.opener.name,
                     ErrorText(GetLastError()).c_str());
}

// The outcome on the error stream, in the link log and, for QXLinkOpener.exe, in a message box.
int Refuse(const LinkReport& report, const std::string& link, int exitCode, const std::string& outcome,
           const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", report.opener.name, outcome.c_str(), reason.c_str());
    std::fflush(stderr);
    const std::string logged = LogLink(report, outcome, link, reason);
    if (report.opener.messageBox && report.showRefusals)
        ShowRefusal(report, qxurl::RefusalMessage(outcome, link, reason, logged));
    return exitCode;
}

}  // namespace

int RunRegisterUrl(const std::vector<std::string>& arguments) {
    const ScopeArguments args = ParseScopeArguments(arguments, true);
    if (args.help) {
        RegisterUsage(stdout);
        return kExitOk;
    }
    if (!args.problem.empty()) {
        std::fprintf(stderr, "qxpilot register-url: %s\n", args.problem.c_str());
        RegisterUsage(stderr);
        return kExitUsage;
    }
    const Scope& scope = *args.scope;
    const std::string& config = *args.config;
    const std::optional<std::string> text = qxbridge::ReadBridgeFile(qx::WideFromUtf8(config));
    if (!text) {
        std::fprintf(stderr, "qxpilot register-url: cannot read %s: nothing registered\n", config.c_str());
        return kExitRefused;
    }
    const qxbridge::ConfigParse parsed = qxbridge::ParseBridgeConfig(*text);
    if (!parsed.problems.empty()) {
        for (const qxbridge::ConfigProblem& p : parsed.problems)
            std::fprintf(stderr, "%s\n", qxbridge::ProblemLine(config, p).c_str());
        std::fprintf(stderr, "qxpilot register-url: %zu problem(s) in %s: nothing registered\n",
                     parsed.problems.size(), config.c_str());
        return kExitRefused;
    }
    const std::optional<std::wstring> fullConfig = qx::FullPath(qx::WideFromUtf8(config));
    // Links run the windowless opener beside this qxpilot.exe: no console window flashes on a click.
    const std::wstring exe = ExeFolder() + L"\\" + qx::WideFromUtf8(qxurl::kLinkOpenerName);
    const DWORD attributes = GetFileAttributesW(exe.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        std::fprintf(stderr, "qxpilot register-url: %s is missing (it comes beside qxpilot.exe): nothing registered\n",
                     qx::Utf8FromWide(exe).c_str());
        return kExitRefused;
    }
    const std::optional<qxurl::Registration> registration =
        qxurl::MakeRegistration(qx::Utf8FromWide(exe), fullConfig ? qx::Utf8FromWide(*fullConfig) : "");
    if (!registration) {
        std::fprintf(stderr, "qxpilot register-url: the paths of %s and of %s cannot be written in a command line: "
                             "nothing registered\n", qxurl::kLinkOpenerName, config.c_str());
        return kExitRefused;
    }

    const std::optional<std::string> previous = RegisteredCommand(scope);
    // Another program's registration, in either hive (a key without a command too), is neither replaced nor
    // hidden behind this user's own.
    const qxurl::SchemeState user = qxurl::ClassifyScheme(KeyExists(kUserScope), RegisteredCommand(kUserScope));
    const qxurl::SchemeState machine =
        qxurl::ClassifyScheme(KeyExists(kMachineScope), RegisteredCommand(kMachineScope));
    const std::string conflict = qxurl::RegistrationConflict(&scope == &kMachineScope, user, machine);
    if (!conflict.empty()) {
        const Scope& foreign = (&scope == &kMachineScope || user != qxurl::SchemeState::Foreign) ? kMachineScope
                                                                                                 : kUserScope;
        const std::optional<std::string> command = RegisteredCommand(foreign);
        std::fprintf(stderr, "qxpilot register-url: %s: %s; nothing registered (remove that registration first)\n",
                     conflict.c_str(),
                     command ? ("it opens links with another program: " + *command).c_str()
                             : "it has no shell\\open\\command, so it is not qxpilot's");
        return kExitRefused;
    }
    if (&scope == &kMachineScope && machine == qxurl::SchemeState::Absent && user == qxurl::SchemeState::Foreign)
        std::printf("note: %s belongs to another program, which goes on opening links for you\n",
                    KeyName(kUserScope).c_str());
    // Every user's links run the opener beside this qxpilot.exe, the library beside it and the mapping file:
    // someone who is not an administrator and could change one of them (or their folders) would run code in every
    // other user's session.
    if (&scope == &kMachineScope) {
        const std::vector<qxbridge::WriteFinding> findings = qxbridge::CheckAdminOnly(
            {{exe, true}, {ExeFolder() + L"\\IQXPilotSt.dll", true}, {fullConfig.value_or(qx::WideFromUtf8(config)), false}},
            qxbridge::TrustedRunner());
        if (!findings.empty()) {
            std::fprintf(stderr, "qxpilot register-url: every user's links would run what someone other than the "
                                 "administrators can change:\n");
            for (const qxbridge::WriteFinding& f : findings)
                std::fprintf(stderr, "  %s: %s\n", f.path.c_str(), f.problem.c_str());
            std::fprintf(stderr, "qxpilot register-url: nothing registered; put QXLinkOpener.exe, IQXPilotSt.dll and "
                                 "the mapping file where only administrators can write (C:\\Program Files\\QXPilot, "
                                 "say)\n");
            return kExitRefused;
        }
    } else {
        // Each link refuses a mapping file that someone other than the administrators and this user can change:
        // links registered with one would all be refused.
        const std::vector<qxbridge::WriteFinding> findings =
            qxbridge::CheckOwnSession({{fullConfig.value_or(qx::WideFromUtf8(config)), false}});
        if (!findings.empty()) {
            std::fprintf(stderr, "qxpilot register-url: someone other than the administrators and you can change the "
                                 "mapping file, so every link would be refused:\n");
            for (const qxbridge::WriteFinding& f : findings)
                std::fprintf(stderr, "  %s: %s\n", f.path.c_str(), f.problem.c_str());
            std::fprintf(stderr, "qxpilot register-url: nothing registered\n");
            return kExitRefused;
        }
    }
    // A fresh tree: nothing of an earlier registration of ours stays beside the new one.
    if ((&scope == &kMachineScope ? machine : user) == qxurl::SchemeState::Ours) {
        const LSTATUS status = DeleteScheme(scope);
        if (status != ERROR_SUCCESS) {
            std::fprintf(stderr, "qxpilot register-url: cannot replace %s (%s): nothing registered\n",
                         KeyName(scope).c_str(), ErrorText(static_cast<DWORD>(status)).c_str());
            return kExitRefused;
        }
    }
    const std::wstring key = SchemeKey();
    struct Value {
        std::wstring subkey;
        const wchar_t* name;
        std::string shownKey;
        std::string shownName;
        std::string data;
    };
    // The command last: a tree that a failure cut short opens no link.
    const Value values[] = {
        {key, nullptr, KeyName(scope), "(default)", registration->description},
        {key, L"URL Protocol", KeyName(scope), "URL Protocol", ""},
        {key + L"\\DefaultIcon", nullptr, KeyName(scope, "DefaultIcon"), "(default)", registration->icon},
        {key + L"\\shell\\open\\command", nullptr, KeyName(scope, "shell\\open\\command"), "(default)",
         registration->command},
    };
    for (const Value& v : values) {
        const LSTATUS status = WriteString(scope, v.subkey, v.name, v.data);
        if (status != ERROR_SUCCESS) {
            std::fprintf(stderr, "qxpilot register-url: cannot write %s (%s)%s\n", v.shownKey.c_str(),
                         ErrorText(static_cast<DWORD>(status)).c_str(),
                         scope.root == HKEY_LOCAL_MACHINE ? "; --all-users needs administrator rights" : "");
            const LSTATUS undone = DeleteScheme(scope);
            if (undone != ERROR_SUCCESS && undone != ERROR_FILE_NOT_FOUND)
                std::fprintf(stderr, "qxpilot register-url: and cannot remove what was written (%s)\n",
                             ErrorText(static_cast<DWORD>(undone)).c_str());
            return kExitRefused;
        }
    }
    std::printf("qxpilot: links now open with %s, for %s:\n", qx::Utf8FromWide(exe).c_str(), scope.who);
    for (const Value& v : values)
        std::printf("  %s  %s = %s\n", v.shownKey.c_str(), v.shownName.c_str(),
                    v.data.empty() ? "\"\"" : v.data.c_str());
    if (previous && *previous != registration->command) std::printf("replaced: %s\n", previous->c_str());
    return kExitOk;
}

int RunUnregisterUrl(const std::vector<std::string>& arguments) {
    const ScopeArguments args = ParseScopeArguments(arguments, false);
    if (args.help) {
        UnregisterUsage(stdout);
        return kExitOk;
    }
    if (!args.problem.empty()) {
        std::fprintf(stderr, "qxpilot unregister-url: %s\n", args.problem.c_str());
        UnregisterUsage(stderr);
        return kExitUsage;
    }
    const Scope& scope = *args.scope;
    if (!KeyExists(scope)) {
        std::printf("nothing to remove: %s does not exist\n", KeyName(scope).c_str());
        return kExitOk;
    }
    const std::optional<std::string> command = RegisteredCommand(scope);
    if (!command || !qxurl::CommandRunsQxpilot(*command)) {
        std::fprintf(stderr, "qxpilot unregister-url: %s left in place: %s\n", KeyName(scope).c_str(),
                     command ? ("it opens links with another program: " + *command).c_str()
                             : "it has no shell\\open\\command, so it is not qxpilot's");
        return kExitRefused;
    }
    const LSTATUS status = DeleteScheme(scope);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "qxpilot unregister-url: cannot remove %s (%s)\n", KeyName(scope).c_str(),
                     ErrorText(static_cast<DWORD>(status)).c_str());
        return kExitRefused;
    }
    std::printf("removed %s (links opened with: %s)\n", KeyName(scope).c_str(), command->c_str());
    return kExitOk;
}

int RunOpenUrl(const std::vector<std::string>& raw, const LinkOpener& opener) {
    const qxurl::OpenUrlArguments args = qxurl::ParseOpenUrlArguments(raw);
    if (args.help) {
        OpenUsage(stdout, opener);
        return kExitOk;
    }
    const std::string configPath =
        args.config ? *args.config : qx::Utf8FromWide(ExeFolder() + L"\\bridge.ini");
    const std::optional<std::string> text = qxbridge::ReadBridgeFile(qx::WideFromUtf8(configPath));
    const qxbridge::ConfigParse parsed = text ? qxbridge::ParseBridgeConfig(*text) : qxbridge::ConfigParse{};
    const std::optional<std::wstring> fullConfig = qx::FullPath(qx::WideFromUtf8(configPath));
    std::string configFolder;
    if (fullConfig) {
        const std::string full = qx::Utf8FromWide(*fullConfig);
        const std::size_t slash = full.find_last_of("\\/");
        if (slash != std::string::npos) configFolder = full.substr(0, slash);
    }
    // Links registered for every user by an installer run on a mapping file that register-url never checked: one
    // that someone other than the administrators and this user can change (or replace through its folder or one
    // above) decides nothing for this link, neither what it pilots nor where the link is logged nor whether the
    // refusal is shown.
    const std::vector<qxbridge::WriteFinding> unsafe =
        text ? qxbridge::CheckOwnSession({{fullConfig.value_or(qx::WideFromUtf8(configPath)), false}})
             : std::vector<qxbridge::WriteFinding>{};
    const bool configTrusted = unsafe.empty();
    // A file that cannot be read (or a value with a problem) leaves ShowRefusals at its default: shown.
    const LinkReport report{opener,
                            configTrusted ? qxurl::LinkLogFolder(parsed.config.logDir, configFolder, LocalAppData())
                                          : qxurl::LinkLogFolder("", "", LocalAppData()),
                            !configTrusted || parsed.config.showRefusals};
    // A link reaches here from a shell: a usage error may be a link that tried to add arguments, so it is
    // logged as well.
    if (!args.problem.empty()) {
        OpenUsage(stderr, opener);
        std::string link;
        for (const std::string& arg : raw) link += (link.empty() ? "" : " ") + arg;
        return Refuse(report, link, kExitUsage, "refused (usage)", args.problem);
    }
    if (!text) return Refuse(report, args.url, kExitRefused, "refused (no-config)", "cannot read " + configPath);
    if (!configTrusted)
        return Refuse(report, args.url, kExitRefused, "refused (unsafe-config)",
                      configPath + " is not used: someone other than the administrators and you can change it: " +
                          qxbridge::DescribeFindings(unsafe));

    const qxurl::LinkPlan plan = qxurl::PlanLink(parsed, args.url);
    if (!plan.pilot) return Refuse(report, args.url, kExitRefused, "refused (" + plan.name + ")", plan.reason);

    const std::wstring libraryPath = ExeFolder() + L"\\IQXPilotSt.dll";
    // A link for chosen windows needs PilotQuodrixWindows; one for every window, PilotQuodrix, which any library
    // and daemon know.
    const bool allWindows = (plan.windows & qxbridge::kAllWindows) == qxbridge::kAllWindows;
    const char* exportName = allWindows ? "PilotQuodrix" : "PilotQuodrixWindows";
    qx::UniqueModule library(LoadLibraryW(libraryPath.c_str()));
    void* const proc = library ? reinterpret_cast<void*>(GetProcAddress(library.get(), exportName)) : nullptr;
    if (proc == nullptr)
        return Refuse(report, args.url, kExitNoLibrary, "failed (no-library)",
                      "cannot use " + qx::Utf8FromWide(libraryPath) + " (" +
                          (library ? std::string(exportName) + ": " : std::string()) + ErrorText(GetLastError()) +
                          ")");

    const qxbridge::PilotArguments& a = *plan.pilot;
    const std::string call = qxbridge::DescribePilot(a, plan.windows);
    // The library's answer when no daemon serves: 100, and nothing started. This command never calls StartDaemon.
    const int code =
        allWindows
            ? reinterpret_cast<IQXP_PilotQuodrix_Fn>(proc)(a.place, a.codeMiddle, a.market, 0, a.symbol.c_str(), "",
                                                           a.group.c_str(), a.isin.c_str(), a.currency.c_str(),
                                                           a.creditClass.c_str(), a.underlying.c_str())
            : reinterpret_cast<IQXP_PilotQuodrixWindows_Fn>(proc)(
                  qxbridge::WindowKindsText(plan.windows).c_str(), a.place, a.codeMiddle, a.market, 0,
                  a.symbol.c_str(), "", a.group.c_str(), a.isin.c_str(), a.currency.c_str(), a.creditClass.c_str(),
                  a.underlying.c_str());
    if (code == IQXP_NO_DAEMON)
        return Refuse(report, args.url, code, "no-daemon",
                      "no QXPilot daemon serves this session: nothing was sent, and a link starts nothing "
                      "(code 100); not sent: " + call);
    if (code != IQXP_OK)
        return Refuse(report, args.url, code, "failed (code " + std::to_string(code) + ")",
                      "the library answered " + qxbridge::DescribeLibraryCode(code) + "; not sent: " + call);
    std::printf("sent %s\n", call.c_str());
    std::fflush(stdout);
    LogLink(report, "sent", args.url, call);
    return kExitOk;
}
