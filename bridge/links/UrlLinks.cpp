/*
 * Builds the plain values behind qxpilot: links, with no registry or file access here.
 * MakeRegistration fills the scheme's key values. CommandProgram and CommandRunsQxpilot tell
 * whether a hive's command is ours, which ClassifyScheme turns into a SchemeState for
 * RegistrationConflict. ParseOpenUrlArguments reads open-url's arguments, and PlanLink checks the
 * mapping file, the link, its intent and the instrument mapping in that order, stopping at the
 * first failure. LinkLogFolder, LinkLogLine and RefusalMessage shape the output, escaping every
 * outside text so a link cannot add lines of its own.
 */
#include "bridge/links/UrlLinks.h"

#include "bridge/PilotUrl.h"
#include "bridge/Text.h"

#include <cstdio>

namespace qxurl {

namespace {

// A path must fit between double quotes on a command line: a quote inside would close it early,
// and a control character could break the line.
bool QuotablePath(std::string_view path) {
    return !path.empty() && path.find('"') == std::string_view::npos && !qxbridge::HasControlCharacter(path);
}

// Bytes outside printable ASCII as \xHH: for texts that are already meant as one line (reasons, calls).
std::string Escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // DEL (0x7F) and every byte from 0x80 up are escaped too, so UTF-8 text comes out as its
        // separate bytes.
        if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            // High nibble then low nibble: byte 0xE9 becomes \xE9, and a line feed (0x0A) becomes
            // \x0A.
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<Registration> MakeRegistration(std::string_view exePath, std::string_view configPath) {
    if (!QuotablePath(exePath) || !QuotablePath(configPath)) return std::nullopt;
    const std::string exe(exePath);
    Registration r;
    r.description = "URL:QXPilot link";
    // DefaultIcon takes "path",index; index 0 is the first icon in the opener program.
    r.icon = "\"" + exe + "\",0";
    // "%1" is the whole link as the shell received it; the opener refuses anything after it.
    r.command = "\"" + exe + "\" --config \"" + std::string(configPath) + "\" \"%1\"";
    return r;
}

// A quoted program runs up to the next quote, or to the end if none closes it. For example, "C:\A
// B\QXLinkOpener.exe" --config ... gives C:\A B\QXLinkOpener.exe, and x.exe open-url gives x.exe.
std::string CommandProgram(std::string_view command) {
    command = qxbridge::Trim(command);
    if (!command.empty() && command.front() == '"') {
        command.remove_prefix(1);
        return std::string(command.substr(0, command.find('"')));
    }
    return std::string(command.substr(0, command.find_first_of(" \t")));
}

bool CommandRunsQxpilot(std::string_view command) {
    const std::string program = CommandProgram(command);
    const std::size_t slash = program.find_last_of("\\/");
    // Only the part after the last slash or backslash is compared, so any folder matches.
    const std::string_view name = std::string_view(program).substr(slash == std::string::npos ? 0 : slash + 1);
    if (qxbridge::EqualsNoCase(name, kLinkOpenerName)) return true;
    if (!qxbridge::EqualsNoCase(name, "qxpilot.exe")) return false;
    // What earlier versions registered ran qxpilot.exe open-url; a qxpilot.exe run otherwise is not ours.
    std::string_view rest = qxbridge::Trim(command);
    if (!rest.empty() && rest.front() == '"') {
        const std::size_t close = rest.find('"', 1);
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    } else {
        const std::size_t end = rest.find_first_of(" \t");
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    rest = qxbridge::Trim(rest);
    // "qxpilot.exe" open-url "%1" passes; "qxpilot.exe" run "%1" does not.
    return rest.substr(0, rest.find_first_of(" \t")) == "open-url";
}

SchemeState ClassifyScheme(bool keyExists, const std::optional<std::string>& command) {
    if (!keyExists) return SchemeState::Absent;
    // A key with no command counts as Foreign, never Ours.
    return command && CommandRunsQxpilot(*command) ? SchemeState::Ours : SchemeState::Foreign;
}

std::string RegistrationConflict(bool forEveryUser, SchemeState user, SchemeState machine) {
    const char* userKey = "HKEY_CURRENT_USER\\Software\\Classes\\qxpilot";
    const char* machineKey = "HKEY_LOCAL_MACHINE\\Software\\Classes\\qxpilot";
    // For every user, only the machine hive can conflict. For one user, a foreign user key is
    // reported before a foreign machine key. Absent or Ours in either hive never conflicts.
    if (forEveryUser && machine == SchemeState::Foreign)
        return std::string(machineKey) + " belongs to another program";
    if (!forEveryUser && user == SchemeState::Foreign) return std::string(userKey) + " belongs to another program";
    if (!forEveryUser && machine == SchemeState::Foreign)
        return std::string(machineKey) + " belongs to another program, and a registration for this user would hide it";
    return {};
}

OpenUrlArguments ParseOpenUrlArguments(const std::vector<std::string>& args) {
    OpenUrlArguments out;
    // --help or -h counts only when it stands alone; next to other arguments it is reported as an
    // unknown option.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out.help = true;
        return out;
    }
    bool haveUrl = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (haveUrl) {
            out.problem = "unexpected argument " + qxbridge::Printable(arg) +
                          " after the link (a link cannot carry a double quote)";
            return out;
        }
        if (arg == "--config") {
            if (out.config) {
                out.problem = "--config is given twice";
                return out;
            }
            if (i + 1 >= args.size()) {
                out.problem = "--config needs a file";
                return out;
            }
            // The word after --config is always taken as the file, even one that starts with --.
            out.config = args[++i];
        } else if (arg.rfind("--", 0) == 0 || arg == "-h") {
            out.problem = "unknown option " + qxbridge::Printable(arg);
            return out;
        } else {
            // Anything not starting with -- and not -h is the link, a lone - or -x included.
            out.url = arg;
            haveUrl = true;
        }
    }
    if (!haveUrl) out.problem = "a link is required (qxpilot:pilot?isin=...&mic=...)";
    return out;
}

LinkPlan PlanLink(const qxbridge::ConfigParse& config, std::string_view url) {
    LinkPlan plan;
    // Problems in the mapping file win over everything else, even a link that would not parse.
    if (!config.problems.empty()) {
        plan.outcome = LinkOutcome::BadConfig;
        plan.name = "bad-config";
        plan.reason = qxbridge::DescribeProblems(config);
        return plan;
    }
    qxbridge::UrlParse link = qxbridge::ParsePilotUrl(url);
    if (!link.instrument) {
        plan.outcome = LinkOutcome::BadLink;
        plan.name = "bad-link";
        plan.reason = std::move(link.reason);
        return plan;
    }
    if (link.intent) {
        const std::optional<qxbridge::WindowSet> routed = qxbridge::WindowsForIntent(config.config.intents, *link.intent);
        if (!routed) {
            plan.outcome = LinkOutcome::BadLink;
            plan.name = "unknown-intent";
            plan.reason = qxbridge::UnroutedIntentReason(config.config.intents, *link.intent,
                                                         config.config.intentsFromFile);
            return plan;
        }
        // Without intent=NAME, windows stays kAllWindows.
        plan.windows = *routed;
    }
    qxbridge::MappingResult mapped = qxbridge::MapInstrument(config.config, *link.instrument);
    if (!mapped.request) {
        plan.outcome = LinkOutcome::Unmapped;
        plan.name = qxbridge::RefusalName(mapped.refusal);
        plan.reason = std::move(mapped.reason);
        return plan;
    }
    plan.outcome = LinkOutcome::Pilot;
    plan.pilot = std::move(mapped.request);
    return plan;
}

std::string LinkLogFolder(std::string_view logDir, std::string_view configFolder, std::string_view localAppData) {
    logDir = qxbridge::Trim(logDir);
    // For example, a LogDir of "D:\L" with quotes becomes D:\L, and a LogDir of logs with config
    // folder C:\Q becomes C:\Q\logs.
    if (logDir.size() >= 2 && logDir.front() == '"' && logDir.back() == '"')
        logDir = qxbridge::Trim(logDir.substr(1, logDir.size() - 2));
    if (!logDir.empty()) {
        // Absolute: a drive (C:\...), a share or a root (\\server\..., \...).
        const bool absolute = logDir.front() == '\\' || logDir.front() == '/' ||
                              (logDir.size() >= 2 && logDir[1] == ':');
        if (absolute || configFolder.empty()) return std::string(logDir);
        std::string folder(configFolder);
        // folder cannot be empty here, because an empty config folder returned at 222.
        if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
        return folder + std::string(logDir);
    }
    // With no LogDir and no local application data folder, the result is empty.
    if (localAppData.empty()) return {};
    std::string folder(localAppData);
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder + "QXPilot";
}

std::string LinkLogLine(const LinkLogRecord& r) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d pid %lu ", r.year, r.month, r.day, r.hour,
                  r.minute, r.second, r.millisecond, r.pid);
    // Printable cuts the link at kLoggedLinkBytes, and Escaped turns any CR or LF in the outcome
    // or detail into \x0D or \x0A, so that only the final CR LF ends the line.
    return stamp + Escaped(r.outcome) + " " + qxbridge::Printable(r.link, kLoggedLinkBytes) + ": " +
           Escaped(r.detail) + "\r\n";
}

std::string RefusalMessage(std::string_view outcome, std::string_view link, std::string_view reason,
                           std::string_view logNote) {
    // Only this function's own text carries CR LF. The outcome, reason and logNote have theirs
    // escaped, so they cannot start a new line.
    return "This link moved nothing in the terminal: " + Escaped(outcome) + ".\r\n\r\n" + Escaped(reason) +
           "\r\n\r\nLink: " + qxbridge::Printable(link, kShownLinkBytes) + "\r\n" + Escaped(logNote);
}

}  // namespace qxurl
