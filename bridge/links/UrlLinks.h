// qxpilot: links from the desktop: what register-url writes, whose registration unregister-url may remove, how
// open-url reads its arguments, what it decides for a link and the line it leaves in the link log.
// Pure: values in, values out; the registry, the library and the log file are LinkCommands.cpp's business.
#pragma once

#include "bridge/BridgeConfig.h"
#include "bridge/InstrumentMapping.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxurl {

// The scheme's key below HKEY_CURRENT_USER (one user) or HKEY_LOCAL_MACHINE (every user of the machine).
inline constexpr char kSchemeKey[] = "Software\\Classes\\qxpilot";
inline constexpr char kLinkLogName[] = "qxpilot-links.log";
// The program a registered link runs: a Windows program without a console, beside qxpilot.exe.
inline constexpr char kLinkOpenerName[] = "QXLinkOpener.exe";
// A link is shown in the log up to this many bytes (then cut, with its length).
inline constexpr std::size_t kLoggedLinkBytes = 600;

// The values of the scheme's key tree, as register-url writes them.
struct Registration {
    std::string description;  // the key's default value
    std::string icon;         // DefaultIcon
    std::string command;      // shell\open\command
};

// For this QXLinkOpener.exe and this mapping file (both full paths); none when a path cannot be written between
// double quotes on a command line (empty, or holding a double quote or a control character).
std::optional<Registration> MakeRegistration(std::string_view exePath, std::string_view configPath);

// The program that a shell\open\command line starts: its first token, quoted or not.
std::string CommandProgram(std::string_view command);
// Whether that program is a QXLinkOpener.exe (as register-url and the installer register it), or a qxpilot.exe
// run as `open-url`, as earlier versions registered (any folder, any letter case in the program's name): only
// such a registration is ours to replace or remove.
bool CommandRunsQxpilot(std::string_view command);

// What one hive holds under Software\Classes\qxpilot: nothing, our registration (its command is one that
// CommandRunsQxpilot accepts), or anything else, a key without a command included: another program's, never
// ours to replace, remove or hide.
enum class SchemeState { Absent, Ours, Foreign };
SchemeState ClassifyScheme(bool keyExists, const std::optional<std::string>& command);

// Why register-url may not write the scheme for one user (`forEveryUser` false) or for every user, given what
// each hive holds; empty when it may. Another program's registration is neither replaced nor hidden: a user's
// own registration wins over the machine's, so one for this user would hide another program's for the machine.
std::string RegistrationConflict(bool forEveryUser, SchemeState user, SchemeState machine);

// open-url's arguments: [--config FILE] URL, the link last. Anything after the link is refused: a link that
// carried a double quote must not be able to add arguments of its own to the registered command line.
struct OpenUrlArguments {
    std::optional<std::string> config;
    std::string url;
    bool help = false;
    std::string problem;  // set on a usage error
};
OpenUrlArguments ParseOpenUrlArguments(const std::vector<std::string>& args);

// What open-url does with one link.
enum class LinkOutcome { Pilot, BadConfig, BadLink, Unmapped };
struct LinkPlan {
    LinkOutcome outcome = LinkOutcome::BadLink;
    std::optional<qxbridge::PilotArguments> pilot;  // set for Pilot
    qxbridge::WindowSet windows = qxbridge::kAllWindows;  // the link's intent=NAME as [Intents] routes it, or all
    std::string name;    // bad-config, bad-link or the mapping's refusal name
    std::string reason;  // one printable line
};
// `config`: the mapping file as parsed. A file with problems pilots nothing: a link moves a trader's terminal,
// and a half-read mapping could move it to the wrong listing. A link with intent=NAME moves the windows the file
// routes NAME to (an intent it does not route is a bad link); one without, every window.
LinkPlan PlanLink(const qxbridge::ConfigParse& config, std::string_view url);

// The folder of the link log: the mapping file's [Bridge] LogDir (its surrounding double quotes dropped) when set,
// a relative one taken from the mapping file's folder (a link runs in whatever folder the shell chose), else
// QXPilot in the user's local application data folder.
std::string LinkLogFolder(std::string_view logDir, std::string_view configFolder, std::string_view localAppData);

struct LinkLogRecord {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    unsigned long pid = 0;
    std::string outcome;  // sent, no-daemon, refused (NAME), failed (code N)
    std::string link;     // as received
    std::string detail;   // the call made, or why not
};
// One line, CR LF ended, printable ASCII only: a link is quoted and escaped by qxbridge::Printable, the detail
// escaped too, so that no link can split a line or forge one.
std::string LinkLogLine(const LinkLogRecord& record);

// A link is shown in QXLinkOpener.exe's message box up to this many bytes.
inline constexpr std::size_t kShownLinkBytes = 300;
// What QXLinkOpener.exe shows for a link that moved nothing: the outcome and its reason, the link escaped as the
// log shows it (cut shorter), and `logNote`, where its line went. Printable ASCII in lines broken by CR LF: a
// link can neither add lines of its own nor pass for the program's words.
std::string RefusalMessage(std::string_view outcome, std::string_view link, std::string_view reason,
                           std::string_view logNote);

}  // namespace qxurl
