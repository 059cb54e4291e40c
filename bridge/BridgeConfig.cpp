/*
 * Parses the bridge's INI-style mapping file into a BridgeConfig and collects every problem with
 * its line number instead of stopping at the first. ParseBridgeConfig runs a fresh Parser, which
 * splits the text into lines, tracks the current section and a case-insensitive set of keys
 * already seen, and hands each KEY=VALUE line to its section's handler. Handlers write accepted
 * values straight into the result, except the Place/Market pairs of [Defaults] and [FX] and the
 * [Intents] routes, which are held until finish() checks the file as a whole. The functions after
 * the parser check origins, window kinds and market lookups, and format problems for display.
 */
#include "bridge/BridgeConfig.h"

#include "bridge/Text.h"
#include "common/QXRequests.h"

#include <set>

namespace qxbridge {

namespace {

// A fixed char field of a request record keeps one byte for the terminating NUL, so a field
// declared char[4] takes at most 3 bytes of text.
constexpr std::size_t FieldWidth(std::size_t size) { return size - 1; }
constexpr std::size_t kCurrencyWidth = FieldWidth(sizeof(PilotRequest::currency));
constexpr std::size_t kCreditClassWidth = FieldWidth(sizeof(PilotRequest::creditClass));
constexpr std::size_t kUnderlyingWidth = FieldWidth(sizeof(PilotRequest::underlying));
constexpr std::size_t kGroupWidth = FieldWidth(sizeof(PilotRequest::group));
// These fail the build if a configuration limit and the width of the request field its text is
// copied into ever differ.
static_assert(kMaxAddressText == FieldWidth(sizeof(StartRequest::address)));
static_assert(kMaxConfigurationText == FieldWidth(sizeof(StartRequest::configFile)));
static_assert(kMaxModuleText == FieldWidth(sizeof(ModuleRequest::moduleName)));
static_assert(kMaxModuleText == FieldWidth(sizeof(ModuleRequest::windowKind)));

// Matched without regard to case by IsKnownWindowKind; "All" is accepted like any other kind.
constexpr const char* kWindowKinds[] = {"Vista", "FullQuote", "OrderBook", "TimeSales", "News", "Chart", "All"};

enum class Section {
    None, Bridge, Modules, Identifiers, Markets, Fx, Defaults, Listener, Adapter, Links, Intents, Unknown
};

// Case-insensitive, so [fx] and [FX] both select Section::Fx; any name not in the table, an empty
// one included, gives Unknown.
Section SectionNamed(std::string_view name) {
    struct Named {
        const char* name;
        Section section;
    };
    static constexpr Named kSections[] = {{"Bridge", Section::Bridge},         {"Modules", Section::Modules},
                                          {"Identifiers", Section::Identifiers}, {"Markets", Section::Markets},
                                          {"FX", Section::Fx},                  {"Defaults", Section::Defaults},
                                          {"Listener", Section::Listener},      {"Adapter", Section::Adapter},
                                          {"Links", Section::Links},            {"Intents", Section::Intents}};
    for (const Named& n : kSections) {
        if (EqualsNoCase(name, n.name)) return n.section;
    }
    return Section::Unknown;
}

// Splits at every comma and trims each item, so the result always holds at least one item: ""
// gives one empty item, and "a, b," gives "a", "b" and "". Callers report the empty items.
std::vector<std::string_view> SplitList(std::string_view text) {
    std::vector<std::string_view> items;
    while (true) {
        const std::size_t comma = text.find(',');
        items.push_back(Trim(text.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

// State of one parse: the current section, the keys seen so far, and the pairs and routes that
// finish() resolves.
class Parser {
public:
    ConfigParse run(std::string_view text) {
        if (text.size() > kMaxConfigText) {
            problem(0, "the file is larger than " + std::to_string(kMaxConfigText) + " bytes: not read");
            return std::move(m_result);
        }
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
        int lineNumber = 0;
        while (!text.empty()) {
            ++lineNumber;
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            parseLine(lineNumber, line);
        }
        finish();
        return std::move(m_result);
    }

private:
    void problem(int line, std::string reason) { m_result.problems.push_back({line, std::move(reason)}); }

    void parseLine(int line, std::string_view raw) {
        // Measured on the raw line, before trimming, so leading blanks count toward
        // kMaxConfigLine.
        if (raw.size() > kMaxConfigLine) {
            problem(line, "line longer than " + std::to_string(kMaxConfigLine) + " bytes: ignored");
            return;
        }
        const std::string_view text = Trim(raw);
        // After trimming, blank lines and lines starting with ';' or '#' are comments; a ';' later
        // in a line stays part of the value.
        if (text.empty() || text.front() == ';' || text.front() == '#') return;
        if (text.front() == '[') {
            // "[]" (two bytes) or a header without its closing bracket is malformed; the section
            // becomes Unknown, so the keys that follow are skipped silently until the next valid
            // header.
            if (text.back() != ']' || text.size() < 3) {
                problem(line, "malformed section header " + Printable(text) + ": write [Name]");
                m_section = Section::Unknown;
                m_sectionName.clear();
                return;
            }
            const std::string_view name = Trim(text.substr(1, text.size() - 2));
            m_section = SectionNamed(name);
            m_sectionName = name;
            // Set by the header alone, so an [Intents] section with no lines still replaces the
            // intents in finish().
            if (m_section == Section::Intents) m_intentsSection = true;
            if (m_section == Section::Unknown)
                problem(line, "unknown section " + Printable(name) + ": its keys are ignored");
            return;
        }
        // Split at the first '=', so a value may itself contain '='.
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            problem(line, "not a KEY=VALUE line: " + Printable(text));
            return;
        }
        const std::string_view key = Trim(text.substr(0, equals));
        const std::string_view value = Trim(text.substr(equals + 1));
        if (m_section == Section::None) {
            problem(line, "key " + Printable(key) + " before any section");
            return;
        }
        // Keys of an unknown or malformed section were already reported through their header and
        // are dropped without a problem of their own.
        if (m_section == Section::Unknown) return;
        if (key.empty()) {
            problem(line, "empty key");
            return;
        }
        if (HasControlCharacter(value) || HasControlCharacter(key)) {
            problem(line, "control character in " + Printable(key) + ": ignored");
            return;
        }
        // Section and key are uppercased and joined by a newline, so Place in [Defaults] and place
        // under a repeated [defaults] header are the same key, while Place in [FX] is not. The key
        // is marked seen before its value is checked, so a later line with the same key is refused
        // even when the first one was rejected.
        const std::string seenKey = AsciiUpper(m_sectionName) + "\n" + AsciiUpper(key);
        if (!m_seen.insert(seenKey).second) {
            problem(line, "duplicate key " + Printable(key) + " in [" + m_sectionName + "]: the first one counts");
            return;
        }
        switch (m_section) {
        case Section::Bridge: bridgeKey(line, key, value); break;
        case Section::Modules: moduleKey(line, key, value); break;
        case Section::Identifiers: identifierKey(line, key, value); break;
        case Section::Markets: marketKey(line, key, value); break;
        case Section::Fx: fxKey(line, key, value); break;
        case Section::Defaults: defaultKey(line, key, value); break;
        case Section::Listener: listenerKey(line, key, value); break;
        case Section::Adapter: adapterKey(line, key, value); break;
        case Section::Links: linksKey(line, key, value); break;
        case Section::Intents: intentKey(line, key, value); break;
        case Section::None:
        case Section::Unknown: break;
        }
    }

    // A text value within `width` bytes; `ascii`: the value reaches an ANSI field of the client library.
    bool text(int line, std::string_view key, std::string_view value, std::size_t width, bool ascii,
              std::string& out) {
        // out is written only on success; after any problem the field keeps its earlier value.
        if (value.size() > width) {
            problem(line, Printable(key) + " is " + std::to_string(value.size()) + " bytes long, more than its " +
                              std::to_string(width) + ": ignored");
            return false;
        }
        // ASCII values go to the client library's ANSI fields; the others, such as paths, may be
        // any valid UTF-8.
        if (ascii && !IsAscii(value)) {
            problem(line, Printable(key) + " holds non-ASCII characters " + Printable(value) +
                              ": the terminal's fields take ASCII only");
            return false;
        }
        if (!ascii && !IsValidUtf8(value)) {
            problem(line, Printable(key) + " is not valid UTF-8: save the file as UTF-8");
            return false;
        }
        out = value;
        return true;
    }

    bool number(int line, std::string_view key, std::string_view value, int minimum, int maximum, int& out) {
        int parsed = 0;
        // TerminalPort=70000, for example, fails the 1 to 65535 range, and the port keeps its
        // earlier value.
        if (!ParseInt32(value, parsed) || parsed < minimum || parsed > maximum) {
            problem(line, Printable(key) + " must be a whole number from " + std::to_string(minimum) + " to " +
                              std::to_string(maximum) + ", not " + Printable(value));
            return false;
        }
        out = parsed;
        return true;
    }

    void unknownKey(int line, std::string_view key) {
        problem(line, "unknown key " + Printable(key) + " in [" + m_sectionName + "]: ignored");
    }

    void bridgeKey(int line, std::string_view key, std::string_view value) {
        BridgeConfig& c = m_result.config;
        if (EqualsNoCase(key, "Daemon")) {
            text(line, key, value, kMaxPathText, false, c.daemon);
        } else if (EqualsNoCase(key, "LogDir")) {
            text(line, key, value, kMaxPathText, false, c.logDir);
        } else if (EqualsNoCase(key, "Address")) {
            text(line, key, value, kMaxAddressText, true, c.address);
        } else if (EqualsNoCase(key, "Configuration")) {
            text(line, key, value, kMaxConfigurationText, false, c.configuration);
        } else if (EqualsNoCase(key, "TerminalPort")) {
            int port = 0;
            if (number(line, key, value, 1, 65535, port)) c.terminalPort = port;
        } else {
            unknownKey(line, key);
        }
    }

    // Here the key is the module's name and the value its comma-separated window kinds.
    void moduleKey(int line, std::string_view name, std::string_view value) {
        ModuleEntry entry;
        // A name that is not ASCII or is longer than kMaxModuleText drops the whole line.
        if (!text(line, name, name, kMaxModuleText, true, entry.name)) return;
        std::set<std::string> kinds;
        // M1=Vista, vista, Foo keeps only Vista and reports both the repeat and the unknown kind;
        // each kind keeps the case it was written in.
        for (std::string_view kind : SplitList(value)) {
            if (!IsKnownWindowKind(kind)) {
                problem(line, "module " + Printable(name) + ": " +
                                  (kind.empty() ? std::string("empty window kind")
                                                : "unknown window kind " + Printable(kind)) +
                                  " (Vista, FullQuote, OrderBook, TimeSales, News, Chart or All)");
                continue;
            }
            if (!kinds.insert(AsciiUpper(kind)).second) {
                problem(line, "module " + Printable(name) + ": window kind " + Printable(kind) + " named twice");
                continue;
            }
            entry.kinds.emplace_back(kind);
        }
        // A module left with no valid kind is not registered; a repeated module name was already
        // refused by the seen-key check.
        if (!entry.kinds.empty()) m_result.config.modules.push_back(std::move(entry));
    }

    void identifierKey(int line, std::string_view key, std::string_view value) {
        std::vector<std::string>* list = nullptr;
        if (EqualsNoCase(key, "Isin")) {
            list = &m_result.config.isinKeys;
        } else if (EqualsNoCase(key, "Symbol")) {
            list = &m_result.config.symbolKeys;
        } else {
            unknownKey(line, key);
            return;
        }
        std::set<std::string> seen;
        for (std::string_view item : SplitList(value)) {
            if (item.empty()) {
                problem(line, Printable(key) + ": empty identifier key in the list");
                continue;
            }
            // The items are already trimmed, so this catches blanks inside one item, such as "ISIN
            // CODE".
            if (item.size() > kMaxIdKeyText || !IsAscii(item) || item.find_first_of(" \t") != std::string_view::npos) {
                problem(line, Printable(key) + ": " + Printable(item) +
                                  " is not an identifier key (ASCII, no blanks, at most 64 bytes)");
                continue;
            }
            // Repeats are compared without case within one list only; the same name may appear
            // under both Isin and Symbol.
            if (!seen.insert(AsciiUpper(item)).second) {
                problem(line, Printable(key) + ": identifier key " + Printable(item) + " named twice");
                continue;
            }
            list->emplace_back(item);
        }
    }

    // "25, 7" gives place 25 and market 7; "25" or "25,7,1" has the wrong number of parts and is
    // refused.
    bool codes(int line, std::string_view key, std::string_view value, MarketCodes& out) {
        const std::vector<std::string_view> parts = SplitList(value);
        int place = 0, market = 0;
        if (parts.size() != 2 || !ParseInt32(parts[0], place) || !ParseInt32(parts[1], market) || place < 0 ||
            market < 0) {
            problem(line, Printable(key) + " must be PLACE,MARKET (two whole numbers, not negative), not " +
                              Printable(value));
            return false;
        }
        out = {place, market};
        return true;
    }

    static bool AllAlnum(std::string_view text) {
        for (char c : text) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
        }
        return true;
    }
    static bool AllLetters(std::string_view text) {
        for (char c : text) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
        }
        return true;
    }

    void marketKey(int line, std::string_view key, std::string_view value) {
        std::vector<MarketRule>* rules = nullptr;
        // Four letters or digits make a MIC key and two letters a country key; both are stored
        // uppercased, in file order.
        if (key.size() == 4 && AllAlnum(key)) {
            rules = &m_result.config.mics;
        } else if (key.size() == 2 && AllLetters(key)) {
            rules = &m_result.config.countries;
        } else {
            problem(line, Printable(key) + " is neither a MIC (4 letters or digits) nor a country (2 letters)");
            return;
        }
        MarketCodes parsed;
        if (codes(line, key, value, parsed)) rules->push_back({AsciiUpper(key), parsed});
    }

    void fxKey(int line, std::string_view key, std::string_view value) {
        int number = 0;
        // Place and Market are held apart until finish(), which sets fx only when both were read.
        if (EqualsNoCase(key, "Place")) {
            if (this->number(line, key, value, 0, 2147483647, number)) m_fxPlace = number;
        } else if (EqualsNoCase(key, "Market")) {
            if (this->number(line, key, value, 0, 2147483647, number)) m_fxMarket = number;
        } else {
            unknownKey(line, key);
        }
    }

    void defaultKey(int line, std::string_view key, std::string_view value) {
        BridgeDefaults& d = m_result.config.defaults;
        int number = 0;
        if (EqualsNoCase(key, "Place")) {
            // As in [FX], the two are paired only in finish(); CodeMiddle and the texts are
            // written straight into the defaults.
            if (this->number(line, key, value, 0, 2147483647, number)) m_defaultPlace = number;
        } else if (EqualsNoCase(key, "Market")) {
            if (this->number(line, key, value, 0, 2147483647, number)) m_defaultMarket = number;
        } else if (EqualsNoCase(key, "CodeMiddle")) {
            if (this->number(line, key, value, 0, 2147483647, number)) d.codeMiddle = number;
        } else if (EqualsNoCase(key, "Currency")) {
            text(line, key, value, kCurrencyWidth, true, d.currency);
        } else if (EqualsNoCase(key, "CreditClass")) {
            text(line, key, value, kCreditClassWidth, true, d.creditClass);
        } else if (EqualsNoCase(key, "Underlying")) {
            text(line, key, value, kUnderlyingWidth, true, d.underlying);
        } else if (EqualsNoCase(key, "Group")) {
            text(line, key, value, kGroupWidth, true, d.group);
        } else {
            unknownKey(line, key);
        }
    }

    void listenerKey(int line, std::string_view key, std::string_view value) {
        BridgeConfig& c = m_result.config;
        if (EqualsNoCase(key, "Port")) {
            // The session id is added to it: keep room for a terminal server's sessions below 65535.
            number(line, key, value, 1024, 65000, c.basePort);
        } else if (EqualsNoCase(key, "AllowedOrigins")) {
            std::string_view rest = value;
            while (!rest.empty()) {
                const std::size_t blank = rest.find_first_of(" \t,");
                const std::string_view origin = rest.substr(0, blank);
                rest = blank == std::string_view::npos ? std::string_view() : Trim(rest.substr(blank + 1));
                if (!rest.empty() && rest.front() == ',') rest = Trim(rest.substr(1));
                // A run of separators such as ",," yields empty origins, which are skipped without
                // a problem.
                if (origin.empty()) continue;
                if (!IsOriginShaped(origin)) {
                    problem(line, "AllowedOrigins: " + Printable(origin) +
                                      " is not an origin (http://host or https://host[:port], nothing after; no "
                                      "wildcard, no null)");
                } else if (!EqualsNoCase(origin.substr(0, 8), "https://") && !IsLoopbackOrigin(origin)) {
                    problem(line, "AllowedOrigins: " + Printable(origin) +
                                      " is plain http: anyone on the network path could put script in its pages "
                                      "and pilot; list it as https:// (plain http only for this machine's own "
                                      "origins)");
                } else if (c.allowedOrigins.size() >= kMaxAllowedOrigins) {
                    // Once kMaxAllowedOrigins are stored, each further origin gets a problem of
                    // its own.
                    problem(line, "AllowedOrigins: more than " + std::to_string(kMaxAllowedOrigins) +
                                      " origins: " + Printable(origin) + " ignored");
                } else {
                    c.allowedOrigins.push_back(AsciiLower(origin));
                }
            }
        } else {
            unknownKey(line, key);
        }
    }

    // yes or no (true/false, 1/0); a problem, and `out` unchanged, otherwise.
    void yesNo(int line, std::string_view key, std::string_view value, bool& out) {
        if (EqualsNoCase(value, "yes") || EqualsNoCase(value, "true") || value == "1") {
            out = true;
        } else if (EqualsNoCase(value, "no") || EqualsNoCase(value, "false") || value == "0") {
            out = false;
        } else {
            problem(line, std::string(key) + " must be yes or no, not " + Printable(value));
        }
    }

    void adapterKey(int line, std::string_view key, std::string_view value) {
        if (EqualsNoCase(key, "FollowChannel")) {
            // On a value that is neither yes nor no, followChannel keeps the value the config was
            // built with.
            yesNo(line, "FollowChannel", value, m_result.config.followChannel);
        } else {
            unknownKey(line, key);
        }
    }

    void linksKey(int line, std::string_view key, std::string_view value) {
        if (EqualsNoCase(key, "ShowRefusals")) {
            yesNo(line, "ShowRefusals", value, m_result.config.showRefusals);
        } else {
            unknownKey(line, key);
        }
    }

    // INTENT=KINDS. A faulty line maps nothing (and, as every problem does, stops the bridge and links from
    // piloting until it is mended).
    void intentKey(int line, std::string_view intent, std::string_view value) {
        // The name's form is decided by IsIntentName; the limit below counts only routes that
        // passed both checks.
        if (!IsIntentName(intent)) {
            problem(line, Printable(intent) + " is not an intent name (a letter, then letters, digits, '.', '_' or "
                                              "'-', at most " + std::to_string(kMaxIntentNameText) + " bytes)");
            return;
        }
        std::string why;
        const std::optional<WindowSet> windows = ParseWindowKinds(value, why);
        if (!windows) {
            problem(line, "intent " + Printable(intent) + ": " + why);
            return;
        }
        if (m_intents.size() >= kMaxIntents) {
            problem(line, "[Intents] maps more than " + std::to_string(kMaxIntents) + " intents: " +
                              Printable(intent) + " ignored");
            return;
        }
        // Routes wait here and reach the config only in finish(), and only when the file holds an
        // [Intents] header.
        m_intents.push_back({std::string(intent), *windows});
    }

    // Problems of the file as a whole, once every line is read.
    void finish() {
        BridgeConfig& c = m_result.config;
        // Without an [Intents] header, c.intents keeps the value the result was built with; with
        // one, the file's list replaces it even when empty. FollowChannel is read only here, so
        // [Adapter] may come before or after [Intents].
        if (m_intentsSection) {
            c.intents = std::move(m_intents);
            c.intentsFromFile = true;
            if (c.intents.empty() && !c.followChannel)
                problem(0, "[Intents] maps no intent and [Adapter] FollowChannel is no: the adapter would pilot "
                           "nothing (remove the section to use the default intents)");
        }
        // Both or neither: Place=25 alone in [Defaults] sets no market and adds a problem.
        if (m_defaultPlace && m_defaultMarket) {
            c.defaults.market = MarketCodes{*m_defaultPlace, *m_defaultMarket};
        } else if (m_defaultPlace || m_defaultMarket) {
            problem(0, "[Defaults] sets only one of Place and Market: set both, or neither");
        }
        if (m_fxPlace && m_fxMarket) {
            c.fx = MarketCodes{*m_fxPlace, *m_fxMarket};
        } else if (m_fxPlace || m_fxMarket) {
            problem(0, "[FX] sets only one of Place and Market: set both, or neither");
        }
        // These two checks run even when the sections are missing from the file.
        if (c.isinKeys.empty() && c.symbolKeys.empty())
            problem(0, "[Identifiers] names no identifier key: every instrument would be refused");
        if (c.modules.empty())
            problem(0, "[Modules] registers no module: a pilot would move no window of the terminal");
    }

    ConfigParse m_result;
    Section m_section = Section::None;
    // The header's name as written, used in messages and in the seen-key; cleared by a malformed
    // header.
    std::string m_sectionName;
    std::set<std::string> m_seen;
    // Each stays empty until its key is read with a valid number; finish() combines each pair.
    std::optional<int> m_defaultPlace, m_defaultMarket, m_fxPlace, m_fxMarket;
    bool m_intentsSection = false;
    std::vector<IntentRoute> m_intents;
};

}  // namespace

// A new Parser for each call, so no state carries over from one parse to the next.
ConfigParse ParseBridgeConfig(std::string_view text) { return Parser().run(text); }

std::string DescribeProblems(const ConfigParse& parse) {
    if (parse.problems.empty()) return {};
    const ConfigProblem& first = parse.problems.front();
    return "the mapping file has " + std::to_string(parse.problems.size()) + " problem(s), the first " +
           (first.line > 0 ? "on line " + std::to_string(first.line) + ": " : "for the whole file: ") + first.reason +
           "; see qxpilot check-bridge";
}

std::string ProblemLine(std::string_view path, const ConfigProblem& problem) {
    return std::string(path) + (problem.line > 0 ? ":" + std::to_string(problem.line) : std::string()) + ": " +
           problem.reason;
}

// The scheme is matched without case, but the host and port are read from the text as given.
bool IsOriginShaped(std::string_view origin) {
    if (origin.empty() || origin.size() > kMaxOriginText) return false;
    std::string_view rest;
    const std::string lower = AsciiLower(origin);
    if (lower.rfind("http://", 0) == 0) {
        rest = origin.substr(7);
    } else if (lower.rfind("https://", 0) == 0) {
        rest = origin.substr(8);
    } else {
        return false;
    }
    const std::size_t colon = rest.find(':');
    const std::string_view host = rest.substr(0, colon);
    if (host.empty()) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok) return false;
    }
    if (colon != std::string_view::npos) {
        int port = 0;
        const std::string_view digits = rest.substr(colon + 1);
        if (digits.empty() || digits.front() == '-' || !ParseInt32(digits, port) || port < 1 || port > 65535)
            return false;
    }
    return true;
}

bool IsLoopbackOrigin(std::string_view origin) {
    const std::size_t scheme = origin.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view host = origin.substr(scheme + 3);
    host = host.substr(0, host.find_first_of(":/"));
    std::string lower = AsciiLower(host);
    if (!lower.empty() && lower.back() == '.') lower.pop_back();  // a fully qualified name: the same host
    if (lower == "localhost" || (lower.size() > 10 && lower.compare(lower.size() - 10, 10, ".localhost") == 0))
        return true;
    if (lower == "0.0.0.0") return true;
    // An IPv4 literal in 127/8.
    if (lower.rfind("127.", 0) != 0) return false;
    for (char c : lower) {
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

bool IsKnownWindowKind(std::string_view kind) {
    for (const char* known : kWindowKinds) {
        if (EqualsNoCase(kind, known)) return true;
    }
    return false;
}

// The codes of the first rule whose code matches without case, in file order; none when no rule
// matches.
std::optional<MarketCodes> FindMarketRule(const std::vector<MarketRule>& rules, std::string_view code) {
    for (const MarketRule& rule : rules) {
        if (EqualsNoCase(rule.code, code)) return rule.codes;
    }
    return std::nullopt;
}

}  // namespace qxbridge
