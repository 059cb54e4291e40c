// The client commands of qxpilot: each one calls one export of IQXPilotSt.dll, loaded from beside qxpilot.exe
// with LoadLibrary/GetProcAddress exactly as an application would, and exits with the export's return code.
#include "client/IQXPilotSt.h"
#include "common/UniqueResource.h"
#include "common/WindowKinds.h"
#include "tools/qxpilot/Commands.h"
#include "tools/qxpilot/Utf8Arguments.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Exit statuses of qxpilot itself; every other status is an export's return code.
constexpr int kExitUsage = 2;
constexpr int kExitNoLibrary = 3;

// Loaded by full path from the folder of qxpilot.exe (see RunClientCommand), not by a name search.
constexpr char kLibraryName[] = "IQXPilotSt.dll";

// One entry per client command. FindHelp matches name exactly. UsageError and --help print usage,
// and only --help prints details.
struct CommandHelp {
    const char* name;
    const char* usage;
    const char* details;
};

// The names here must match the ones dispatched at the end of RunClientCommand. Otherwise --help
// on that command reports an unknown command, and a usage error prints no usage line.
constexpr CommandHelp kHelp[] = {
    {"start-daemon", "qxpilot start-daemon [--log-dir DIR] [--exe PATH] [--integrity] [--utf8]",
     "Starts the daemon (StartDaemon) and waits until it is ready for requests.\n"
     "  --log-dir DIR   log directory, passed as -log_path=DIR (quote a directory holding blanks inside the\n"
     "                  argument: --log-dir \"\\\"C:\\My Logs\\\"\"); without it the daemon logs into the current\n"
     "                  directory\n"
     "  --exe PATH      the daemon's executable (default: QXPilotSt.exe beside qxpilot.exe)\n"
     "  --integrity     launch with the caller's token labelled at its own standard integrity level\n"
     "  --utf8          go through StartDaemon_Utf8 (the log option is then always given, empty without\n"
     "                  --log-dir)\n"
     "exit status: 0 ready, 1 conversion failed, 101 no path, 102 process not created, 103 not ready,\n"
     "107 empty path"},
    {"start", "qxpilot start ADDRESS PORT [CONFIG] [--utf8]",
     "Asks the daemon to connect to the terminal server ADDRESS:PORT and to load the piloting configuration\n"
     "CONFIG (StartQuodrix; default qxpilot.dat). Give CONFIG as a full path: a bare name is looked for in\n"
     "the Windows folder (C:\\Windows\\qxpilot.dat), not in the daemon's or this command's folder. Only the\n"
     "first start request of a daemon counts, and it empties the module registry: register modules afterwards.\n"
     "  --utf8          go through StartQuodrix_Utf8 (CONFIG is then required)\n"
     "exit status: 0 sent, 1 conversion failed, 100 no daemon, 255/-1 no configuration file (--utf8)"},
    {"add-module", "qxpilot add-module MODULE KIND",
     "Registers the terminal window kind KIND (Vista, FullQuote, OrderBook, TimeSales, News, Chart or All)\n"
     "as piloted by MODULE (AddPilotingModule). The daemon logs kinds it does not know.\n"
     "exit status: 0 sent, 100 no daemon"},
    {"pilot",
     "qxpilot pilot [--windows KINDS] [--place N] [--market N] [--code-middle N] [--extra-number N] [TEXT OPTIONS]",
     "Pilots the terminal's registered windows to an instrument (PilotQuodrix). Numbers default to 0,\n"
     "texts to empty. Text options: --symbol, --extra-code, --group, --isin, --currency, --credit-class,\n"
     "--underlying (each followed by its value, or written --name=value).\n"
     "  --windows KINDS only the windows of these kinds (PilotQuodrixWindows): a comma-separated list of\n"
     "                  Vista, FullQuote, OrderBook, TimeSales, News, Chart, or All (every kind), letter\n"
     "                  case aside, e.g. --windows Chart or --windows \"Vista, FullQuote\"\n"
     "exit status: 0 sent, 100 no daemon, 2 a list of kinds that is not one; with --windows also 108 a kind\n"
     "the daemon does not know, 109 a daemon older than the request, 110 refused by the daemon"},
    {"stop", "qxpilot stop",
     "Stops the daemon (StopDaemon); returns once it has closed its terminal connection.\n"
     "exit status: 0 sent, 100 no daemon"},
    {"last-error", "qxpilot last-error [CODE]",
     "Prints GetSystemLastError of the library as this process loaded it: the value belongs to the calling\n"
     "process, so a fresh qxpilot always shows 0 (each other command prints the system error it met itself).\n"
     "With CODE, also prints the system's text for that error number.\n"
     "exit status: the value returned by GetSystemLastError"},
};

// Linear search by exact, case-sensitive name. It returns null for a command not in kHelp, and
// callers treat that as unknown.
const CommandHelp* FindHelp(const char* command) {
    for (const CommandHelp& help : kHelp) {
        if (std::strcmp(help.name, command) == 0) return &help;
    }
    return nullptr;
}

// The system's text for an error number, on one line.
std::string SystemErrorText(DWORD error) {
    // Zero-filled so that a failed FormatMessageA, which returns 0, leaves an empty text.
    char text[512] = {};
    // The return value is the number of characters stored, not counting the terminating null.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    // The length is clamped to the buffer with one byte kept free. System messages end in a line
    // break, and the loop turns those breaks into blanks.
    std::string line(text, length < sizeof text ? length : sizeof text - 1);
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
    // Used for a number the system has no message for, and when FormatMessageA fails.
    if (line.empty()) line = "no description";
    return line;
}

// Example: error 2 gives "system error 2: The system cannot find the file specified" on an English
// system.
std::string DescribeSystemError(DWORD error) {
    std::string text = "system error ";
    text += std::to_string(error);
    text += ": ";
    text += SystemErrorText(error);
    return text;
}

// Maps each library return code to a sentence for the standard error. Report never passes IQXP_OK
// here, because it handles success first. Any code outside the listed ones falls to the default.
const char* ExplainReturnCode(int code) {
    switch (code) {
    case IQXP_CONVERSION_FAILED: return "a text could not be converted from UTF-8 to the ANSI code page";
    case IQXP_NO_DAEMON: return "no QXPilot daemon is running (no window of class TarvelQXPilot); nothing was sent";
    case IQXP_NULL_PATH: return "no executable path was given for the daemon";
    case IQXP_CREATE_FAILED: return "the daemon process could not be created";
    case IQXP_NOT_IDLE:
        return "the new daemon process did not become ready: it ended first (is a daemon already running?) "
               "or the wait for it failed";
    case IQXP_EMPTY_PATH: return "the daemon's executable path is empty";
    case IQXP_NO_CONFIG_FILE: return "the configuration file name is missing or empty";
    case IQXP_UNKNOWN_WINDOW_KIND:
        return "the daemon does not know one of the window kinds (a daemon older than this library?); nothing was "
               "piloted";
    case IQXP_DAEMON_TOO_OLD:
        return "the daemon did not confirm the request: it is older than this library and does not know a pilot "
               "for chosen window kinds (pilot without --windows), or the message was not delivered; nothing was "
               "piloted";
    case IQXP_REQUEST_REFUSED: return "the daemon refused the request (it was stopping, or could not read it: see its log)";
    default: return "unexpected return code";
    }
}

// An export of the loaded library, as the function type it is called through; null when missing.
template <typename Function>
Function Export(HMODULE module, const char* name) {
    // GetProcAddress returns FARPROC, and the cast through void* turns it into the wanted function
    // pointer type. The type must match the export's real signature, because nothing checks it and
    // a mismatch calls the export with the wrong arguments.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// For a call whose failure changes nothing that follows: the failure is told on the standard error.
void WarnIfFalse(BOOL done, const char* call) {
    // Returns at once when the call succeeded.
    if (done) return;
    // Read first, before fprintf or FormatMessageA can overwrite the thread's last error.
    const DWORD error = GetLastError();
    std::fprintf(stderr, "qxpilot: warning: %s failed (%s)\n", call, DescribeSystemError(error).c_str());
}

// Program arguments as typed (ANSI, from argv) and, for the UTF-8 exports, as UTF-8 from the wide command line
// so that characters outside the ANSI code page survive up to the library.
class Arguments {
public:
    // Copies argv as typed. The UTF-8 form is built only when first asked for, so commands without
    // --utf8 never read the wide command line.
    Arguments(int argc, char** argv) : m_ansi(argv, argv + argc) {}

    std::size_t size() const { return m_ansi.size(); }
    const std::string& operator[](std::size_t i) const { return m_ansi[i]; }

    // The UTF-8 form of argument i; empty optional when the wide command line does not line up with argv.
    std::optional<std::string> utf8(std::size_t i) const {
        // Loads once. After a load that yields nothing, m_utf8 stays empty and every index answers
        // nullopt.
        if (!m_utf8Loaded) loadUtf8();
        if (i >= m_utf8.size()) return std::nullopt;
        return m_utf8[i];
    }

private:
    // Declared const because utf8() is; it only fills the mutable cache. Utf8CommandArguments gets
    // argv's count, and when it yields nothing the cache stays empty.
    void loadUtf8() const {
        m_utf8Loaded = true;
        if (auto utf8 = Utf8CommandArguments(m_ansi.size())) m_utf8 = std::move(*utf8);
    }

    // Indexed like the argv passed to RunClientCommand, and OptionValue::index relies on that.
    std::vector<std::string> m_ansi;
    // Cache of the UTF-8 arguments, filled on first use by loadUtf8.
    mutable std::vector<std::string> m_utf8;
    // Set before loading, so a load that yields nothing is not tried again.
    mutable bool m_utf8Loaded = false;
};

// Why a --windows list is refused, naming the item.
std::string WindowKindListProblem(const std::string& list, const qx::WindowKindList& kinds) {
    // itemOffset is clamped to the list's length so substr never throws, and substr itself clamps
    // an overlong itemLength. Example: list "Vista,Foo" with offset 6 and length 3 gives "Foo".
    const std::string item = list.substr(std::min(kinds.itemOffset, list.size()), kinds.itemLength);
    // Each failure status gets one sentence. Ok returns an empty string, and RunPilot calls this
    // only for a list that is not ok.
    switch (kinds.status) {
    case qx::WindowKindList::Status::Empty: return "--windows names no window kind";
    case qx::WindowKindList::Status::EmptyItem:
        return "--windows '" + list + "' holds an empty item (two commas in a row, or one at an end)";
    case qx::WindowKindList::Status::UnknownKind:
        return "--windows: '" + item +
               "' is no window kind (Vista, FullQuote, OrderBook, TimeSales, News, Chart or All)";
    case qx::WindowKindList::Status::TooLong:
        return "--windows: the list is longer than " + std::to_string(qx::kMaxWindowKindList) + " characters";
    case qx::WindowKindList::Status::Ok: break;
    }
    return {};
}

// Prints the problem, then the command's usage line when kHelp has it, then a pointer to --help.
// It always returns kExitUsage (2).
int UsageError(const char* command, const std::string& problem) {
    std::fprintf(stderr, "qxpilot %s: %s\n", command, problem.c_str());
    if (const CommandHelp* help = FindHelp(command)) std::fprintf(stderr, "usage: %s\n", help->usage);
    std::fprintf(stderr, "(qxpilot %s --help for details)\n", command);
    return kExitUsage;
}

// Base 0 lets strtoll read decimal, 0x hexadecimal and leading-0 octal: "0x1F" gives 31 and "010"
// gives 8. Parsing into long long and checking the bounds refuses values such as 4294967296.
bool ParseInt32(const std::string& text, std::int32_t& value) {
    if (text.empty()) return false;
    // strtoll sets errno only on overflow and never clears it, so it is reset first.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 0);
    // *end != '\0' refuses trailing text such as "80x". strtoll skips leading blanks, so " 80" is
    // accepted. value is written only on success.
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<std::int32_t>(parsed);
    return true;
}

// Splits "--name=value" and "--name value"; `next` advances past a separate value.
struct Option {
    std::string name;
    // Set only for an argument that starts with -- and holds '='. The value may be empty, as for
    // --symbol=.
    std::optional<std::string> inlineValue;
};

// Splits at the first '=': "--symbol=A=B" gives name "--symbol" and value "A=B". An argument not
// starting with -- keeps its '=' in the name, so it never matches an option.
Option SplitOption(const std::string& argument) {
    Option option;
    std::size_t equals = argument.find('=');
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
        option.name = argument.substr(0, equals);
        option.inlineValue = argument.substr(equals + 1);
    } else {
        option.name = argument;
    }
    return option;
}

// An option's value: inline (--name=value) or the next argument; `index` is the argument that holds it.
struct OptionValue {
    std::string text;
    // The argument that holds the value: the option itself when inline, the following one
    // otherwise. Utf8Value reads the same argument again from the wide command line.
    std::size_t index = 0;
    // When true, the UTF-8 argument at index still carries the --name= prefix and must be split
    // again.
    bool isInline = false;
};

// Walks the arguments once, front to back. next() consumes one argument and value() may consume
// the one after it, so value() must follow the next() that returned its option.
class OptionReader {
public:
    explicit OptionReader(const Arguments& arguments) : m_arguments(arguments) {}

    // True once every argument has been consumed; also true at once for a command given no
    // arguments.
    bool done() const { return m_index >= m_arguments.size(); }
    // The argument last consumed, valid only after a next(). After value() it is the value, not
    // the option.
    const std::string& current() const { return m_arguments[m_index - 1]; }
    // Consumes the current argument and splits it. Callers check done() first, because operator[]
    // is not bounds-checked here.
    Option next() { return SplitOption(m_arguments[m_index++]); }

    // The value of the option just read; nothing when it is missing.
    std::optional<OptionValue> value(const Option& option) {
        // An inline value belongs to the argument next() just consumed, at m_index - 1.
        if (option.inlineValue) return OptionValue{*option.inlineValue, m_index - 1, true};
        // The value is missing only when the option is the last argument.
        if (m_index >= m_arguments.size()) return std::nullopt;
        // A separate value is taken as is, even when it starts with --: "--log-dir --utf8" uses
        // "--utf8" as the directory.
        OptionValue value{m_arguments[m_index], m_index, false};
        ++m_index;
        return value;
    }

private:
    const Arguments& m_arguments;
    std::size_t m_index = 0;
};

// The UTF-8 form of an option's value.
std::optional<std::string> Utf8Value(const Arguments& arguments, const OptionValue& value) {
    // Reads the same argument from the wide command line; nullopt there is passed on to the
    // caller.
    std::optional<std::string> whole = arguments.utf8(value.index);
    // A separate value is the whole argument. An inline one is split again, so "--log-dir=D"
    // yields only the UTF-8 form of D.
    if (!whole || !value.isInline) return whole;
    return SplitOption(*whole).inlineValue;
}

// Any --help or -h anywhere switches to help, even one meant as another option's value, as in
// --symbol -h.
bool WantsHelp(const Arguments& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--help" || arguments[i] == "-h") return true;
    }
    return false;
}

// Folder of qxpilot.exe in the ANSI code page, or "." when the path has no separator. A failed
// call (length 0) or a truncated one (length equal to the buffer size) is treated as an empty
// path, which also gives ".".
std::string ProgramDir() {
    char path[MAX_PATH * 2] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string full(path, length < sizeof path ? length : 0);
    std::size_t slash = full.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}

// The same folder read as wide characters and converted to UTF-8 for the UTF-8 export, so
// characters outside the ANSI code page are kept. Any failure gives ".".
std::string ProgramDirUtf8() {
    wchar_t path[MAX_PATH * 2] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring full(path, length < MAX_PATH * 2 ? length : 0);
    std::size_t slash = full.find_last_of(L"\\/");
    full = slash == std::wstring::npos ? std::wstring(L".") : full.substr(0, slash);
    // With -1 as the length, the size returned counts the terminating null. The second call
    // therefore writes a null-terminated string, and buffer.data() ends there.
    int size = WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return ".";
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, buffer.data(), size, nullptr, nullptr) <= 0) return ".";
    return buffer.data();
}

// What the command ended with: the export's return code, explained, with the system error it left.
int Report(const char* command, int code, DWORD systemError, DWORD threadError, const std::string& success) {
    // On success the confirmation goes to standard output, and a nonzero library system error is
    // only a warning. The exit status stays 0.
    if (code == IQXP_OK) {
        std::printf("%s\n", success.c_str());
        if (systemError != 0)
            std::fprintf(stderr, "qxpilot %s: warning: the request was sent, but the platform reported %s\n", command,
                         DescribeSystemError(systemError).c_str());
        // Flushed now: stdout is buffered when redirected while stderr is not, so this keeps the
        // two streams in order.
        std::fflush(stdout);
        return code;
    }
    // A failure becomes one line on standard error, such as "qxpilot stop: no ... daemon is
    // running ... (code 100)". The export's code becomes the exit status.
    std::string line = "qxpilot ";
    line += command;
    line += ": ";
    line += ExplainReturnCode(code);
    line += " (code ";
    line += std::to_string(code);
    line += ")";
    // The library's recorded system error takes precedence. The thread's error is added only for a
    // failed creation, as the comment below explains.
    if (systemError != 0) {
        line += "; ";
        line += DescribeSystemError(systemError);
    } else if (code == IQXP_CREATE_FAILED && threadError != 0) {
        // The library keeps no error for a failed creation; the thread's own error still tells why.
        line += "; the thread's last error is ";
        line += DescribeSystemError(threadError);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    return code;
}

// Under Wine a process created without handle inheritance still receives its creator's standard handles, so a
// daemon started from a pipeline would hold the pipe open for its whole life and the pipeline would never end.
// Our standard handles are hidden while the daemon is created.
class DetachedStandardHandles {
public:
    // Saves the three standard handles, then flushes both C streams so that output already
    // buffered is written before the handles are cleared.
    DetachedStandardHandles()
        : m_input(GetStdHandle(STD_INPUT_HANDLE)),
          m_output(GetStdHandle(STD_OUTPUT_HANDLE)),
          m_error(GetStdHandle(STD_ERROR_HANDLE)) {
        std::fflush(stdout);
        std::fflush(stderr);
        // A handle that stays would only keep the caller's pipe open longer: the daemon is started all the same.
        WarnIfFalse(SetStdHandle(STD_INPUT_HANDLE, nullptr), "SetStdHandle(STD_INPUT_HANDLE)");
        WarnIfFalse(SetStdHandle(STD_OUTPUT_HANDLE, nullptr), "SetStdHandle(STD_OUTPUT_HANDLE)");
        WarnIfFalse(SetStdHandle(STD_ERROR_HANDLE, nullptr), "SetStdHandle(STD_ERROR_HANDLE)");
    }
    // Restores the saved handles when the scope around the start call ends, so that Report's
    // output reaches the caller again.
    ~DetachedStandardHandles() {
        WarnIfFalse(SetStdHandle(STD_INPUT_HANDLE, m_input), "SetStdHandle(STD_INPUT_HANDLE)");
        WarnIfFalse(SetStdHandle(STD_OUTPUT_HANDLE, m_output), "SetStdHandle(STD_OUTPUT_HANDLE)");
        WarnIfFalse(SetStdHandle(STD_ERROR_HANDLE, m_error), "SetStdHandle(STD_ERROR_HANDLE)");
    }
    // Not copyable, so the handles are saved once and restored once.
    DetachedStandardHandles(const DetachedStandardHandles&) = delete;
    DetachedStandardHandles& operator=(const DetachedStandardHandles&) = delete;

private:
    // The handles in place before the constructor cleared them; the destructor puts them back.
    HANDLE m_input;
    HANDLE m_output;
    HANDLE m_error;
};

// Function pointers resolved once in RunClientCommand. All but pilotQuodrixWindows are checked
// there, so the Run functions call them without a null check.
struct Exports {
    IQXP_StartDaemon_Fn startDaemon = nullptr;
    IQXP_StartDaemon_Utf8_Fn startDaemonUtf8 = nullptr;
    IQXP_StopDaemon_Fn stopDaemon = nullptr;
    IQXP_StartQuodrix_Fn startQuodrix = nullptr;
    IQXP_StartQuodrix_Utf8_Fn startQuodrixUtf8 = nullptr;
    IQXP_AddPilotingModule_Fn addPilotingModule = nullptr;
    IQXP_PilotQuodrix_Fn pilotQuodrix = nullptr;
    IQXP_GetSystemLastError_Fn getSystemLastError = nullptr;
    // Null in a library older than the export: only pilot --windows needs it.
    IQXP_PilotQuodrixWindows_Fn pilotQuodrixWindows = nullptr;
    // Full path of the loaded library, used only in messages.
    std::string path;
};

// Options come in any order, and a repeated option keeps its last value. --integrity and --utf8
// refuse an inline value: "--utf8=1" falls through to unexpected argument.
int RunStartDaemon(const Exports& library, const Arguments& arguments) {
    const char* command = "start-daemon";
    std::optional<OptionValue> logDir, exe;
    bool integrity = false, utf8 = false;
    OptionReader reader(arguments);
    while (!reader.done()) {
        Option option = reader.next();
        if (option.name == "--log-dir") {
            logDir = reader.value(option);
            if (!logDir) return UsageError(command, "--log-dir needs a directory");
        } else if (option.name == "--exe") {
            exe = reader.value(option);
            if (!exe) return UsageError(command, "--exe needs a path");
        } else if (option.name == "--integrity" && !option.inlineValue) {
            integrity = true;
        } else if (option.name == "--utf8" && !option.inlineValue) {
            utf8 = true;
        } else {
            return UsageError(command, "unexpected argument '" + reader.current() + "'");
        }
    }

    // Without --exe, the executable beside qxpilot.exe is used. The same text goes to the ANSI
    // export and into the confirmation.
    std::string shownPath = exe ? exe->text : ProgramDir() + "\\QXPilotSt.exe";
    std::string done = "daemon started and ready: " + shownPath +
                       (logDir ? ", log directory " + logDir->text : std::string(", log in the current directory"));
    int code = 0;
    DWORD threadError = 0;
    // ANSI path: argv texts go straight to the export, and an absent --log-dir passes null.
    if (!utf8) {
        // Scoped to the start call only: the handles come back before Report prints.
        DetachedStandardHandles detached;
        code = library.startDaemon(shownPath.c_str(), integrity ? 1 : 0, logDir ? logDir->text.c_str() : nullptr);
        // Read inside the block, before the destructor's SetStdHandle calls can change the
        // thread's last error.
        threadError = GetLastError();
    } else {
        // UTF-8 texts as an application would pass them: from the wide command line, not from argv.
        std::optional<std::string> path = exe ? Utf8Value(arguments, *exe) : ProgramDirUtf8() + "\\QXPilotSt.exe";
        std::optional<std::string> directory = logDir ? Utf8Value(arguments, *logDir) : std::nullopt;
        // A value that has no UTF-8 form ends as a usage error before any export is called.
        if (!path || (logDir && !directory)) return UsageError(command, "cannot read the arguments as UTF-8");
        DetachedStandardHandles detached;
        code = library.startDaemonUtf8(path->c_str(), integrity ? 1 : 0, directory ? directory->c_str() : nullptr);
        threadError = GetLastError();
    }
    // The library's error is read after the block, so the daemon has been started or refused by
    // then.
    return Report(command, code, static_cast<DWORD>(library.getSystemLastError()), threadError, done);
}

// Every argument not starting with -- is positional, in the order ADDRESS PORT [CONFIG], and
// --utf8 may stand anywhere. Example: "start HOST 7000 --utf8 CFG" gives positional indices 0, 1
// and 3.
int RunStart(const Exports& library, const Arguments& arguments) {
    const char* command = "start";
    std::vector<std::size_t> positional;
    bool utf8 = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--utf8") utf8 = true;
        else if (arguments[i].rfind("--", 0) == 0) return UsageError(command, "unknown option '" + arguments[i] + "'");
        else positional.push_back(i);
    }
    if (positional.size() < 2) return UsageError(command, "ADDRESS and PORT are required");
    if (positional.size() > 3) return UsageError(command, "too many arguments");
    const std::string& address = arguments[positional[0]];
    std::int32_t port = 0;
    // PORT may be any signed 32-bit value, and no port range is checked here.
    if (!ParseInt32(arguments[positional[1]], port))
        return UsageError(command, "PORT must be a 32-bit number, not '" + arguments[positional[1]] + "'");
    std::optional<std::string> config;
    // With --utf8 only CONFIG is read from the wide command line. ADDRESS is passed as typed to
    // both exports.
    if (positional.size() == 3) config = utf8 ? arguments.utf8(positional[2]) : arguments[positional[2]];
    if (positional.size() == 3 && !config) return UsageError(command, "cannot read CONFIG as UTF-8");

    // Without CONFIG, null is passed to the export.
    int code = utf8 ? library.startQuodrixUtf8(address.c_str(), port, config ? config->c_str() : nullptr)
                    : library.startQuodrix(address.c_str(), port, config ? config->c_str() : nullptr);
    // Read at once, before anything else runs on this thread.
    DWORD threadError = GetLastError();
    std::string done = "start request sent: terminal server " + address + ":" + std::to_string(port) +
                       ", configuration " +
                       (positional.size() == 3 ? arguments[positional[2]] : std::string("qxpilot.dat (default)"));
    return Report(command, code, static_cast<DWORD>(library.getSystemLastError()), threadError, done);
}

// Needs exactly two arguments, neither starting with --. The kind is passed as typed and is not
// checked here.
int RunAddModule(const Exports& library, const Arguments& arguments) {
    const char* command = "add-module";
    if (arguments.size() != 2) return UsageError(command, "MODULE and KIND are required");
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i].rfind("--", 0) == 0) return UsageError(command, "unknown option '" + arguments[i] + "'");
    }
    // Argument order is MODULE, then KIND.
    int code = library.addPilotingModule(arguments[0].c_str(), arguments[1].c_str());
    DWORD threadError = GetLastError();
    return Report(command, code, static_cast<DWORD>(library.getSystemLastError()), threadError,
                  "module request sent: " + arguments[0] + " pilots " + arguments[1]);
}

// Each option name is compared with --windows and with both tables, and a repeated option keeps
// its last value. The table order fixes which value goes to which export parameter.
int RunPilot(const Exports& library, const Arguments& arguments) {
    const char* command = "pilot";
    struct IntOption {
        const char* name;
        std::int32_t value;
    };
    // Passed in this order as the four numbers. The confirmation reads place from index 0 and
    // market from index 2.
    IntOption numbers[] = {{"--place", 0}, {"--code-middle", 0}, {"--market", 0}, {"--extra-number", 0}};
    struct TextOption {
        const char* name;
        std::optional<std::string> value;
    };
    // Passed in this order as the seven texts. An option never given stays nullopt and is passed
    // as null, while --symbol= passes an empty string.
    TextOption texts[] = {{"--symbol", {}}, {"--extra-code", {}},   {"--group", {}},     {"--isin", {}},
                          {"--currency", {}}, {"--credit-class", {}}, {"--underlying", {}}};
    std::optional<std::string> windows;

    OptionReader reader(arguments);
    while (!reader.done()) {
        Option option = reader.next();
        bool known = false;
        if (option.name == "--windows") {
            known = true;
            std::optional<OptionValue> value = reader.value(option);
            if (!value) return UsageError(command, "--windows needs a list of window kinds");
            windows = value->text;
        }
        for (IntOption& number : numbers) {
            if (option.name != number.name) continue;
            known = true;
            std::optional<OptionValue> value = reader.value(option);
            if (!value) return UsageError(command, option.name + " needs a number");
            // ParseInt32 writes only on success, and a refused value ends the command anyway.
            if (!ParseInt32(value->text, number.value))
                return UsageError(command, option.name + " must be a 32-bit number, not '" + value->text + "'");
        }
        for (TextOption& text : texts) {
            if (option.name != text.name) continue;
            known = true;
            std::optional<OptionValue> value = reader.value(option);
            if (!value) return UsageError(command, option.name + " needs a value");
            text.value = value->text;
        }
        // Set only when one of the three comparisons matched, so an unknown option or any
        // positional word is refused.
        if (!known) return UsageError(command, "unexpected argument '" + reader.current() + "'");
    }
    // The library refuses a list it cannot read: say which item, before anything is sent.
    if (windows) {
        // Checked before any export is called, so a usage error can name the offending item.
        const qx::WindowKindList kinds = qx::ParseWindowKindList(windows->c_str());
        if (!kinds.ok()) return UsageError(command, WindowKindListProblem(*windows, kinds));
        // Checked only when --windows is used, so pilot without it still works with a library that
        // lacks this export.
        if (library.pilotQuodrixWindows == nullptr) {
            std::fprintf(stderr, "qxpilot: %s has no PilotQuodrixWindows (a library older than --windows)\n",
                         library.path.c_str());
            return kExitNoLibrary;
        }
    }
    // Index into texts: 0 symbol, 1 extra-code, 2 group, 3 isin, 4 currency, 5 credit-class, 6
    // underlying.
    auto text = [&](int i) { return texts[i].value ? texts[i].value->c_str() : nullptr; };
    int code = windows ? library.pilotQuodrixWindows(windows->c_str(), numbers[0].value, numbers[1].value,
                                                     numbers[2].value, numbers[3].value, text(0), text(1), text(2),
                                                     text(3), text(4), text(5), text(6))
                       : library.pilotQuodrix(numbers[0].value, numbers[1].value, numbers[2].value, numbers[3].value,
                                              text(0), text(1), text(2), text(3), text(4), text(5), text(6));
    DWORD threadError = GetLastError();
    std::string done = "pilot request sent: place " + std::to_string(numbers[0].value) + ", market " +
                       std::to_string(numbers[2].value);
    for (const TextOption& option : texts) {
        // option.name + 2 skips the leading "--", so --isin X adds ", isin X".
        if (option.value) done += std::string(", ") + (option.name + 2) + " " + *option.value;
    }
    // The list is parsed again and shown through its bits, so the confirmation names the kinds as
    // parsed rather than as typed.
    if (windows) done += ", window kinds " + qx::WindowKindBitsText(qx::ParseWindowKindList(windows->c_str()).bits);
    return Report(command, code, static_cast<DWORD>(library.getSystemLastError()), threadError, done);
}

int RunStop(const Exports& library, const Arguments& arguments) {
    // Any argument is refused. --help never gets here, because RunClientCommand answers it first.
    if (arguments.size() != 0) return UsageError("stop", "takes no arguments");
    int code = library.stopDaemon();
    DWORD threadError = GetLastError();
    return Report("stop", code, static_cast<DWORD>(library.getSystemLastError()), threadError,
                  "stop request sent: the daemon has closed its terminal connection and is exiting");
}

int RunLastError(const Exports& library, const Arguments& arguments) {
    const char* command = "last-error";
    // CODE is optional, and at most one is taken.
    if (arguments.size() > 1) return UsageError(command, "too many arguments");
    std::optional<DWORD> explain;
    if (arguments.size() == 1) {
        std::int32_t number = 0;
        // CODE must fit a signed 32-bit number, so "0x80070005" is refused. A negative value is
        // reinterpreted as a DWORD: -2147024891 becomes 0x80070005.
        if (!ParseInt32(arguments[0], number))
            return UsageError(command, "CODE must be a number, not '" + arguments[0] + "'");
        explain = static_cast<DWORD>(number);
    }
    // Called with no export call before it in this process, which is why the help says a fresh
    // qxpilot shows 0.
    int value = library.getSystemLastError();
    std::printf("last system error of this process: %d%s\n", value, value == 0 ? " (none)" : "");
    if (explain) std::printf("%s\n", DescribeSystemError(*explain).c_str());
    // The value read becomes the exit status.
    return value;
}

}  // namespace

// argv holds only the arguments after the command name; add-module, for instance, expects exactly
// two.
int RunClientCommand(const char* command, int argc, char** argv) {
    Arguments arguments(argc, argv);
    // Help is answered before the library is loaded, so it works even without the DLL beside
    // qxpilot.exe.
    if (WantsHelp(arguments)) {
        const CommandHelp* help = FindHelp(command);
        if (help == nullptr) return UsageError(command, "unknown command");
        std::printf("usage: %s\n\n%s\n", help->usage, help->details);
        return 0;
    }

    std::string libraryPath = ProgramDir() + "\\" + kLibraryName;
    // The module handle lives until RunClientCommand returns, which is after the Run function has
    // made its calls.
    qx::UniqueModule library(LoadLibraryA(libraryPath.c_str()));
    if (!library) {
        std::fprintf(stderr, "qxpilot: cannot load %s: %s\n", libraryPath.c_str(),
                     DescribeSystemError(GetLastError()).c_str());
        return kExitNoLibrary;
    }
    Exports exports;
    // Exact export names. pilotQuodrixWindows may stay null, and only RunPilot checks it.
    exports.startDaemon = Export<IQXP_StartDaemon_Fn>(library.get(), "StartDaemon");
    exports.startDaemonUtf8 = Export<IQXP_StartDaemon_Utf8_Fn>(library.get(), "StartDaemon_Utf8");
    exports.stopDaemon = Export<IQXP_StopDaemon_Fn>(library.get(), "StopDaemon");
    exports.startQuodrix = Export<IQXP_StartQuodrix_Fn>(library.get(), "StartQuodrix");
    exports.startQuodrixUtf8 = Export<IQXP_StartQuodrix_Utf8_Fn>(library.get(), "StartQuodrix_Utf8");
    exports.addPilotingModule = Export<IQXP_AddPilotingModule_Fn>(library.get(), "AddPilotingModule");
    exports.pilotQuodrix = Export<IQXP_PilotQuodrix_Fn>(library.get(), "PilotQuodrix");
    exports.getSystemLastError = Export<IQXP_GetSystemLastError_Fn>(library.get(), "GetSystemLastError");
    exports.pilotQuodrixWindows = Export<IQXP_PilotQuodrixWindows_Fn>(library.get(), "PilotQuodrixWindows");
    exports.path = libraryPath;
    // Any one of the eight required exports missing stops everything before a command runs.
    if (!exports.startDaemon || !exports.startDaemonUtf8 || !exports.stopDaemon || !exports.startQuodrix ||
        !exports.startQuodrixUtf8 || !exports.addPilotingModule || !exports.pilotQuodrix ||
        !exports.getSystemLastError) {
        std::fprintf(stderr, "qxpilot: %s lacks one of its eight exports (wrong or damaged file?)\n",
                     libraryPath.c_str());
        return kExitNoLibrary;
    }

    if (std::strcmp(command, "start-daemon") == 0) return RunStartDaemon(exports, arguments);
    if (std::strcmp(command, "start") == 0) return RunStart(exports, arguments);
    if (std::strcmp(command, "add-module") == 0) return RunAddModule(exports, arguments);
    if (std::strcmp(command, "pilot") == 0) return RunPilot(exports, arguments);
    if (std::strcmp(command, "stop") == 0) return RunStop(exports, arguments);
    if (std::strcmp(command, "last-error") == 0) return RunLastError(exports, arguments);
    // Reached for a name with no Run function. FindHelp finds none either, so no usage line
    // follows.
    return UsageError(command, "unknown command");
}
