// The instrument mapping: an instrument, as an fdc3.instrument context or a qxpilot: link carries it, becomes the
// arguments of one PilotQuodrix call through the bridge's configuration, or a refusal with its reason.
// Pure: values in, values out.
//
// Texts of an instrument are UTF-8. The client library's pilot texts are ANSI, and the terminal's identifiers
// are ASCII: every text that reaches a pilot request must be printable ASCII, or the instrument is refused
// (never converted, never cut). The instrument's name has no field in a pilot request: it is never sent, so
// any well-formed UTF-8 name is accepted.
#pragma once

#include "bridge/BridgeConfig.h"
#include "bridge/IntentRoutes.h"
#include "common/QXRequests.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxbridge {

inline constexpr char kInstrumentType[] = "fdc3.instrument";
// Bounds on what one instrument may carry, beyond which it is refused unread.
inline constexpr std::size_t kMaxEntries = 32;       // id keys, and market keys
inline constexpr std::size_t kMaxKeyText = 64;       // an id or market key
inline constexpr std::size_t kMaxValueText = 256;    // an id or market value
inline constexpr std::size_t kMaxNameText = 1024;    // the instrument's name

using TextMap = std::vector<std::pair<std::string, std::string>>;

// The parts of an fdc3.instrument context that the mapping reads.
struct Instrument {
    std::string type;  // must be "fdc3.instrument"
    TextMap id;        // ISIN, ticker, RIC, BBG, FIGI, SEDOL, CUSIP, PERMID, FDS_ID or any other key
    std::string name;
    TextMap market;    // MIC, COUNTRY_ISOALPHA2 (BBG and name are carried, not read)
};

// The arguments of one PilotQuodrix call (extraNumber 0 and extraCode empty: the daemon does not use them).
struct PilotArguments {
    int place = 0;
    int codeMiddle = 0;
    int market = 0;
    std::string symbol;
    std::string group;
    std::string isin;
    std::string currency;
    std::string creditClass;
    std::string underlying;
    bool operator==(const PilotArguments&) const = default;
};

enum class Refusal {
    None,
    NotAnInstrument,         // type other than fdc3.instrument
    TooLarge,                // more entries or longer texts than the bounds above
    InvalidUtf8,
    ControlCharacter,
    NonAscii,                // a text bound for the terminal holds non-ASCII characters
    TooLong,                 // a text does not fit its pilot request field
    BadIdentifier,           // malformed ISIN (shape or check digit), or characters an identifier cannot hold
    ConflictingIdentifiers,  // one key given twice with different values, or MIC and country disagreeing
    NoIdentifier,            // none of the keys named in [Identifiers]
    TickerWithoutMarket,
    UnknownMarket,           // a MIC or country with no entry in [Markets], or not shaped like one
    NoMarket,                // no market given and no default
};

struct MappingResult {
    std::optional<PilotArguments> request;  // set when the instrument maps
    Refusal refusal = Refusal::None;
    std::string reason;                     // one line, printable ASCII, for a refusal
    std::vector<std::string> sources;       // where each field came from, e.g. "isin from id ISIN"
};

MappingResult MapInstrument(const BridgeConfig& config, const Instrument& instrument);

// The punctuation a terminal symbol may hold besides letters, digits and blanks (VOD.L, EUR=, 0#.FCHI, BRK/B,
// ^GSPC, RDS-A, M&G), and the prefixes of the daemon's own piloting values, which no symbol may start with.
inline constexpr char kSymbolPunctuation[] = ".-_/=^#&+:";
inline constexpr const char* kPilotingPrefixes[] = {"ISIN=", "ISINC=", "KTV="};
bool IsSymbolCharacter(char c);

// Whether `isin` is 2 letters, 9 letters or digits and a check digit that agrees with them.
bool IsValidIsin(std::string_view isin);

// The one-line form: PilotQuodrix(place=25, codeMiddle=0, market=1, ..., underlying="").
std::string DescribePilot(const PilotArguments& arguments);
// The call that pilots `windows`: PilotQuodrix(...) for every kind (as before windows could be chosen, and as any
// daemon takes it), else PilotQuodrixWindows(windowKinds="Chart", place=25, ...).
std::string DescribePilot(const PilotArguments& arguments, WindowSet windows);

// The request record the client library would send for these arguments.
PilotRequest ToPilotRequest(const PilotArguments& arguments);

const char* RefusalName(Refusal refusal);

}  // namespace qxbridge
