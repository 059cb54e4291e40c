// The bridge's configuration file: an INI text parsed into a model plus the problems found, each with its line.
// Pure: text in, values out; reading the file is the caller's business.
#pragma once

#include "bridge/IntentRoutes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxbridge {

// Widths, in bytes without the terminator, of what the client library carries for the bridge.
inline constexpr std::size_t kMaxPathText = 259;       // Daemon, LogDir (Windows' classic path limit)
inline constexpr std::size_t kMaxAddressText = 63;     // StartRequest::address
inline constexpr std::size_t kMaxConfigurationText = 255;  // StartRequest::configFile
inline constexpr std::size_t kMaxModuleText = 31;      // ModuleRequest::moduleName and windowKind
inline constexpr std::size_t kMaxIdKeyText = 64;       // an fdc3.instrument id key named in [Identifiers]
inline constexpr std::size_t kMaxConfigLine = 4096;
inline constexpr std::size_t kMaxConfigText = 1024 * 1024;
inline constexpr int kDefaultBasePort = 47800;
inline constexpr std::size_t kMaxAllowedOrigins = 16;
inline constexpr std::size_t kMaxOriginText = 200;

// Where an instrument lands in the terminal: the place and market codes of a pilot request.
struct MarketCodes {
    int place = 0;
    int market = 0;
    bool operator==(const MarketCodes&) const = default;
};

struct ModuleEntry {
    std::string name;
    std::vector<std::string> kinds;  // as written; each one of the terminal's window kinds or "All"
};

struct MarketRule {
    std::string code;  // a MIC (4 characters) or an ISO 3166 alpha-2 country, upper case
    MarketCodes codes;
};

struct BridgeDefaults {
    std::optional<MarketCodes> market;  // Place and Market, for an instrument that names no market
    int codeMiddle = 0;
    std::string currency;
    std::string creditClass;
    std::string underlying;
    std::string group;
};

struct BridgeConfig {
    // [Bridge]: what the bridge passes to StartDaemon and StartQuodrix.
    std::string daemon;
    std::string logDir;
    std::string address;
    std::optional<int> terminalPort;
    std::string configuration;
    // [Modules], in file order.
    std::vector<ModuleEntry> modules;
    // [Identifiers]: fdc3.instrument id keys, most preferred first.
    std::vector<std::string> isinKeys;
    std::vector<std::string> symbolKeys;
    // [Markets]: MIC rules and country rules, in file order.
    std::vector<MarketRule> mics;
    std::vector<MarketRule> countries;
    // [FX]: where currency pairs written AAA/BBB land; none: such tickers need a MIC.
    std::optional<MarketCodes> fx;
    BridgeDefaults defaults;
    // [Listener]: the base of the per-session port, and the web origins other than the bridge's own that may
    // frame or open the adapter page and post pilots (each scheme://host[:port], lower case): https, or http for
    // an origin of this machine.
    int basePort = kDefaultBasePort;
    std::vector<std::string> allowedOrigins;
    // [Adapter]: whether the adapter page also pilots the fdc3.instrument contexts of the user channel.
    bool followChannel = false;
    // [Links]: whether QXLinkOpener.exe shows a link that moved nothing in a message box (it is logged either way).
    bool showRefusals = true;
    // [Intents]: the windows each intent moves. A section in the file replaces the defaults whole (a desk can
    // drop an intent, and reads in one place everything its bridge handles); without one, the defaults.
    std::vector<IntentRoute> intents = DefaultIntentRoutes();
    bool intentsFromFile = false;
};

struct ConfigProblem {
    int line = 0;  // 1-based; 0 for the file as a whole
    std::string reason;
    bool operator==(const ConfigProblem&) const = default;
};

struct ConfigParse {
    BridgeConfig config;
    std::vector<ConfigProblem> problems;
};

// Parses the whole file text. Sections and keys are matched without regard to ASCII letter case; the first of
// two equal keys counts. A value with a problem is left out of the model (its default stays).
ConfigParse ParseBridgeConfig(std::string_view text);

// A web origin as a browser sends it: http or https, a host, an optional port, nothing after. Refuses "null" and
// wildcards, which would let any page in.
bool IsOriginShaped(std::string_view origin);

// An origin served from this machine (127.x.x.x, 0.0.0.0, localhost or a name under .localhost): any user of a
// shared machine can listen there, so such an origin is trusted only while the machine has a single session.
bool IsLoopbackOrigin(std::string_view origin);

// One line for a file with problems, as a refused pilot gives it: "the mapping file has 2 problem(s), the first
// on line 30: ...; see qxpilot check-bridge". Empty when there is none.
std::string DescribeProblems(const ConfigParse& parse);
// A problem as check-bridge and register-url list it: "FILE:LINE: reason", or "FILE: reason" for the whole file.
std::string ProblemLine(std::string_view path, const ConfigProblem& problem);

// The terminal's window kinds that a module may name (and "All"), as the daemon spells them.
bool IsKnownWindowKind(std::string_view kind);

// Looks a MIC or country up (case-insensitive); none when absent.
std::optional<MarketCodes> FindMarketRule(const std::vector<MarketRule>& rules, std::string_view code);

}  // namespace qxbridge
