// check-bridge and bridge-dry-run: the bridge's configuration file and instrument mapping, without a bridge, a
// daemon or a terminal. Arguments are read from the wide command line as UTF-8, the form the bridge receives.
#include "bridge/BridgeConfig.h"
#include "bridge/BridgeFile.h"
#include "bridge/InstrumentMapping.h"
#include "bridge/IntentRoutes.h"
#include "bridge/PilotUrl.h"
#include "bridge/Text.h"
#include "bridge/WriteAccess.h"
#include "common/WideText.h"
#include "tools/qxpilot/Commands.h"
#include "tools/qxpilot/Utf8Arguments.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// The exit statuses both usages state; an unreadable FILE is 1 for check-bridge but 2 for
// bridge-dry-run.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// Prints one line per problem, in the order the parser gave them, each formatted with the file's
// path by ProblemLine.
void PrintProblems(FILE* out, const std::string& path, const std::vector<qxbridge::ConfigProblem>& problems) {
    for (const qxbridge::ConfigProblem& p : problems) std::fprintf(out, "%s\n", qxbridge::ProblemLine(path, p).c_str());
}

// Joins keys with commas for the summary: {"ISIN", "ticker"} gives "ISIN, ticker", and no keys
// gives "nothing".
std::string JoinKeys(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& key : keys) out += (out.empty() ? "" : ", ") + key;
    return out.empty() ? "nothing" : out;
}

void CheckUsage(FILE* out) {
    std::fprintf(out,
                 "usage: qxpilot check-bridge FILE\n\n"
                 "Reads the bridge's configuration FILE and prints each problem as FILE:LINE: reason, or a summary\n"
                 "of what the bridge would use. The daemon and the piloting configuration it names must be such\n"
                 "that only you and the administrators can change them (each path and the folders above it).\n"
                 "Exit status: 0 no problem, 1 problems (or FILE unreadable), 2 usage.\n");
}

void DryRunUsage(FILE* out) {
    std::fprintf(out,
                 "usage: qxpilot bridge-dry-run --config FILE --url URL\n"
                 "       qxpilot bridge-dry-run --config FILE [--isin X] [--ticker X] [--ric X] [--bbg X] [--figi X]\n"
                 "                              [--sedol X] [--cusip X] [--permid X] [--fds-id X] [--id KEY=VALUE]\n"
                 "                              [--mic M] [--country C] [--name N] [--type T] [--intent I]\n\n"
                 "Maps one instrument (a qxpilot: link, or the fields of an fdc3.instrument context) through the\n"
                 "bridge's configuration FILE and prints the call it would make (PilotQuodrix for every window,\n"
                 "PilotQuodrixWindows for the windows FILE's [Intents] routes the intent to: --intent, or the\n"
                 "link's intent=) and where each value came from, or the refusal and its reason. Nothing is sent.\n"
                 "Exit status: 0 a call results, 1 refused, 2 usage or FILE unreadable.\n");
}

// The paths a mapping file names that QXBridge runs or the daemon reads: [Bridge] Daemon, and Configuration when
// it names a folder (a bare name is looked for where the daemon looks). Changes by this user and by the
// administrators are theirs to make.
std::vector<qxbridge::WriteFinding> WritableByOthers(const qxbridge::BridgeConfig& c) {
    std::vector<qxbridge::CheckedPath> paths;
    // An empty Daemon names nothing to run, so there is nothing to check.
    if (!c.daemon.empty()) paths.push_back({qx::WideFromUtf8(c.daemon), true});
    // A backslash, a slash or a colon makes Configuration a path to check; a bare file name is
    // left out.
    if (c.configuration.find_first_of("\\/:") != std::string::npos)
        paths.push_back({qx::WideFromUtf8(c.configuration), false});
    return qxbridge::CheckOwnSession(paths);
}

// Help only when it is the sole argument; beside other arguments, --help falls through to the
// usage checks.
bool IsHelp(const std::vector<std::string>& args) {
    return args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
}

}  // namespace

// Checks a mapping file in three stages and ends the run at the first that fails: read, parse,
// then the write access of the paths it names. Only a file that passes all three gets the summary.
int RunCheckBridge(int argc, char** argv) {
    const std::vector<std::string> args = Utf8Arguments(argc, argv);
    if (IsHelp(args)) {
        CheckUsage(stdout);
        return kExitOk;
    }
    // Exactly one non-empty argument, the file's path.
    if (args.size() != 1 || args[0].empty()) {
        CheckUsage(stderr);
        return kExitUsage;
    }
    // Reads through the bridge's reader with the path made wide; a file it cannot open or read
    // ends the run with status 1.
    const std::optional<std::string> text = qxbridge::ReadBridgeFile(qx::WideFromUtf8(args[0]));
    if (!text) {
        std::fprintf(stderr, "qxpilot check-bridge: cannot read %s\n", args[0].c_str());
        return kExitRefused;
    }
    const qxbridge::ConfigParse parsed = qxbridge::ParseBridgeConfig(*text);
    if (!parsed.problems.empty()) {
        PrintProblems(stdout, args[0], parsed.problems);
        // Flushing stdout before writing to stderr keeps the problem lines ahead of the count when
        // both streams go to one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "qxpilot check-bridge: %zu problem(s) in %s\n", parsed.problems.size(), args[0].c_str());
        return kExitRefused;
    }
    const qxbridge::BridgeConfig& c = parsed.config;
    // What the file names is run or read in the user's session: nobody else may change it.
    const std::vector<qxbridge::WriteFinding> writable = WritableByOthers(c);
    // Each finding goes to stdout as FILE: path: problem, and any finding fails the run even
    // though the file parsed.
    if (!writable.empty()) {
        for (const qxbridge::WriteFinding& f : writable)
            std::printf("%s: %s: %s\n", args[0].c_str(), f.path.c_str(), f.problem.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "qxpilot check-bridge: %zu path(s) named in %s can be changed by someone other than you "
                             "and the administrators: whoever can runs code in your session\n",
                     writable.size(), args[0].c_str());
        return kExitRefused;
    }
    std::printf("%s: no problem\n", args[0].c_str());
    // Counts and sources the bridge would use; without [FX], currency pairs need a MIC, and
    // without a [Defaults] market there is none.
    std::printf("  modules: %zu; MIC rules: %zu; country rules: %zu; currency pairs: %s; default market: %s\n",
                c.modules.size(), c.mics.size(), c.countries.size(), c.fx ? "[FX]" : "need a MIC",
                c.defaults.market ? "[Defaults]" : "none");
    std::printf("  isin from: %s; symbol from: %s\n", JoinKeys(c.isinKeys).c_str(), JoinKeys(c.symbolKeys).c_str());
    // Builds "intent -> windows" pairs joined by "; ", and the label shows whether they came from
    // [Intents] or the defaults; an empty list prints "none".
    std::string routes;
    for (const qxbridge::IntentRoute& route : c.intents)
        routes += (routes.empty() ? "" : "; ") + route.intent + " -> " + qxbridge::WindowKindsText(route.windows);
    std::printf("  intents (%s): %s; a channel broadcast -> All\n", c.intentsFromFile ? "[Intents]" : "the defaults",
                routes.empty() ? "none" : routes.c_str());
    // Loopback origins pass the check but get a note.
    for (const std::string& origin : c.allowedOrigins) {
        if (qxbridge::IsLoopbackOrigin(origin))
            std::printf("  note: AllowedOrigins %s is on this machine: trusted only while it has a single desktop "
                        "session (any user of a shared machine could serve it)\n",
                        origin.c_str());
    }
    return kExitOk;
}

// Collects a config path and either a link or an instrument's fields, then checks how they
// combine. It then reads and parses the file, routes the intent and maps the instrument, and
// prints the call or a refusal without sending anything.
int RunBridgeDryRun(int argc, char** argv) {
    const std::vector<std::string> args = Utf8Arguments(argc, argv);
    if (IsHelp(args)) {
        DryRunUsage(stdout);
        return kExitOk;
    }
    struct Shorthand {
        const char* option;
        const char* key;
    };
    // Each shorthand adds one id entry under the key shown, so --isin X is the same as --id
    // ISIN=X.
    static constexpr Shorthand kIds[] = {{"--isin", "ISIN"},   {"--ticker", "ticker"}, {"--ric", "RIC"},
                                         {"--bbg", "BBG"},     {"--figi", "FIGI"},     {"--sedol", "SEDOL"},
                                         {"--cusip", "CUSIP"}, {"--permid", "PERMID"}, {"--fds-id", "FDS_ID"}};
    std::string configPath;
    std::optional<std::string> url;
    std::optional<std::string> intent;
    // Set by any option other than --config, --url and --intent, so --name or --type alone counts
    // as giving fields.
    bool haveFields = false;
    qxbridge::Instrument instrument;
    instrument.type = qxbridge::kInstrumentType;
    // Prints the problem and then the usage, both on stderr, and yields the usage status.
    auto usageError = [](const std::string& problem) {
        std::fprintf(stderr, "qxpilot bridge-dry-run: %s\n", problem.c_str());
        DryRunUsage(stderr);
        return kExitUsage;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Every option takes the next argument as its value, even one that starts with "--", so
        // "--name --mic" names the instrument "--mic", and an option in last place is a usage
        // error.
        if (i + 1 >= args.size()) return usageError(option + " needs a value");
        const std::string& value = args[++i];
        bool known = true;
        if (option == "--config") {
            configPath = value;
        } else if (option == "--url") {
            url = value;
        } else if (option == "--intent") {
            intent = value;
        } else if (option == "--mic") {
            // Each --mic or --country adds a market entry; repeats are kept, in order, as are
            // repeated ids.
            instrument.market.emplace_back("MIC", value);
        } else if (option == "--country") {
            instrument.market.emplace_back("COUNTRY_ISOALPHA2", value);
        } else if (option == "--name") {
            instrument.name = value;
        } else if (option == "--type") {
            instrument.type = value;
        } else if (option == "--id") {
            const std::size_t equals = value.find('=');
            // A missing '=' or an empty key is refused; "K=" is accepted with an empty value, and
            // "a=b=c" gives key a and value b=c.
            if (equals == std::string::npos || equals == 0) return usageError("--id takes KEY=VALUE, not " + value);
            instrument.id.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            known = false;
            // The loop does not stop at a match; the options are distinct, so at most one entry is
            // added.
            for (const Shorthand& s : kIds) {
                if (option == s.option) {
                    instrument.id.emplace_back(s.key, value);
                    known = true;
                }
            }
            if (!known) return usageError("unknown option " + option);
        }
        if (option != "--config" && option != "--url" && option != "--intent") haveFields = true;
    }
    if (configPath.empty()) return usageError("--config is required");
    // These run in order: "--config f --url L --isin X" fails on mixing, and "--config f" alone
    // fails on giving nothing.
    if (url && haveFields) return usageError("--url takes the whole instrument: give no other field with it");
    if (url && intent) return usageError("--url carries its own intent (intent=NAME): give no --intent with it");
    if (!url && !haveFields) return usageError("give --url, or the instrument's fields");

    const std::optional<std::string> text = qxbridge::ReadBridgeFile(qx::WideFromUtf8(configPath));
    if (!text) {
        std::fprintf(stderr, "qxpilot bridge-dry-run: cannot read %s\n", configPath.c_str());
        return kExitUsage;
    }
    const qxbridge::ConfigParse parsed = qxbridge::ParseBridgeConfig(*text);
    // Parse problems go to stderr, and mapping goes on with whatever configuration was read, so a
    // dry run still shows a result.
    if (!parsed.problems.empty()) {
        PrintProblems(stderr, configPath, parsed.problems);
        std::fprintf(stderr, "qxpilot bridge-dry-run: %zu problem(s) in %s; mapping with what was read\n",
                     parsed.problems.size(), configPath.c_str());
    }

    if (url) {
        // A link that yields no instrument is refused with the parser's reason, before the file's
        // intents or mapping are used.
        qxbridge::UrlParse link = qxbridge::ParsePilotUrl(*url);
        if (!link.instrument) {
            std::printf("refused (bad-link): %s\n", link.reason.c_str());
            return kExitRefused;
        }
        // The link's instrument replaces the one built from options, and its intent, present or
        // not, becomes the intent; --intent cannot also have been given.
        instrument = std::move(*link.instrument);
        intent = std::move(link.intent);
    }
    // The windows: the intent's route, or every window for a broadcast (and a link without intent=).
    qxbridge::WindowSet windows = qxbridge::kAllWindows;
    if (intent) {
        // An intent with no route is refused rather than sent to every window; the reason also
        // depends on whether the routes came from the file.
        const std::optional<qxbridge::WindowSet> routed = qxbridge::WindowsForIntent(parsed.config.intents, *intent);
        if (!routed) {
            std::printf("refused (unknown-intent): %s\n",
                        qxbridge::UnroutedIntentReason(parsed.config.intents, *intent, parsed.config.intentsFromFile)
                            .c_str());
            return kExitRefused;
        }
        windows = *routed;
    }
    // Mapping sees only the parsed configuration and the instrument; the windows chosen above
    // change only the description printed.
    const qxbridge::MappingResult mapped = qxbridge::MapInstrument(parsed.config, instrument);
    if (!mapped.request) {
        std::printf("refused (%s): %s\n", qxbridge::RefusalName(mapped.refusal), mapped.reason.c_str());
        return kExitRefused;
    }
    std::printf("%s\n", qxbridge::DescribePilot(*mapped.request, windows).c_str());
    for (const std::string& source : mapped.sources) std::printf("  %s\n", source.c_str());
    if (intent) {
        std::printf("  windows %s from intent %s (%s)\n", qxbridge::WindowKindsText(windows).c_str(),
                    qxbridge::Printable(*intent).c_str(), parsed.config.intentsFromFile ? "[Intents]" : "the defaults");
    } else {
        std::printf("  windows All: no intent\n");
    }
    return kExitOk;
}
