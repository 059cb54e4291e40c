/*
 * Turns an fdc3.instrument context into the arguments of a terminal pilot, or into a refusal with
 * a code and a readable reason. MapInstrument first checks the context's type and its id and
 * market maps. It then takes an ISIN and a symbol from the id keys that the config's [Identifiers]
 * lists, in its order of preference. Place and market come from the MIC, the country, [FX] or
 * [Defaults], in that order of precedence. The remaining fields are copied from [Defaults].
 * DescribePilot renders the resulting call as text, ToPilotRequest copies it into the fixed-width
 * request, and RefusalName gives each refusal a stable lower-case name.
 */
#include "bridge/InstrumentMapping.h"

#include "bridge/Text.h"

namespace qxbridge {

namespace {

// The request's text fields are char arrays with a terminator, so a 13-byte array holds 12
// characters.
constexpr std::size_t FieldWidth(std::size_t size) { return size - 1; }
constexpr std::size_t kIsinWidth = FieldWidth(sizeof(PilotRequest::isin));
constexpr std::size_t kSymbolWidth = FieldWidth(sizeof(PilotRequest::symbol));

// Internal carrier for a check's verdict; Refuse turns it into the MappingResult that callers see.
struct Refused {
    Refusal refusal;
    std::string reason;
};

// Only the refusal and reason are set; the request and sources keep their defaults.
MappingResult Refuse(Refusal refusal, std::string reason) {
    MappingResult result;
    result.refusal = refusal;
    result.reason = std::move(reason);
    return result;
}

// Yields "none" for an empty list so that the refusal message still reads as a sentence.
std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out.empty() ? "none" : out;
}

// Bounds, encoding and repeated keys of one map (id or market).
std::optional<Refused> CheckMap(const TextMap& map, const char* what) {
    // Checks run in a fixed order: the entry count, then each entry's lengths, its UTF-8, its
    // control characters, and finally repeats. A key given twice in different letter case is
    // accepted when the trimmed values agree. For example, ISIN "X" and isin " X " pass, but two
    // different values are refused. The pairwise loop is bounded by kMaxEntries.
    if (map.size() > kMaxEntries)
        return Refused{Refusal::TooLarge, std::string("the instrument carries ") + std::to_string(map.size()) + " " +
                                              what + " keys, more than " + std::to_string(kMaxEntries)};
    for (const auto& [key, value] : map) {
        if (key.size() > kMaxKeyText || value.size() > kMaxValueText)
            return Refused{Refusal::TooLarge, std::string(what) + " key " + Printable(key) + " or its value is longer " +
                                                  "than " + std::to_string(kMaxKeyText) + " or " +
                                                  std::to_string(kMaxValueText) + " bytes"};
        if (!IsValidUtf8(key) || !IsValidUtf8(value))
            return Refused{Refusal::InvalidUtf8, std::string(what) + " " + Printable(key) + " is not valid UTF-8"};
        if (HasControlCharacter(key) || HasControlCharacter(value))
            return Refused{Refusal::ControlCharacter,
                           std::string(what) + " " + Printable(key) + " holds a control character: " + Printable(value)};
    }
    for (std::size_t i = 0; i < map.size(); ++i) {
        for (std::size_t j = i + 1; j < map.size(); ++j) {
            if (EqualsNoCase(map[i].first, map[j].first) && Trim(map[i].second) != Trim(map[j].second))
                return Refused{Refusal::ConflictingIdentifiers,
                               std::string(what) + " " + Printable(map[i].first) + " is given twice with different " +
                                   "values " + Printable(map[i].second) + " and " + Printable(map[j].second)};
        }
    }
    return std::nullopt;
}

// The trimmed value of `key` (any letter case); none when absent or blank.
std::optional<std::string> Find(const TextMap& map, std::string_view key) {
    // The first key with a non-blank value wins, so a blank entry does not hide a later entry with
    // the same key.
    for (const auto& [k, v] : map) {
        if (EqualsNoCase(k, key) && !Trim(v).empty()) return std::string(Trim(v));
    }
    return std::nullopt;
}

struct Chosen {
    std::string key;  // as named in [Identifiers]
    std::string value;
};

// The config's key order decides the preference, not the order of the map. The returned key keeps
// the config's spelling.
std::optional<Chosen> FirstPresent(const TextMap& id, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (auto value = Find(id, key)) return Chosen{key, *value};
    }
    return std::nullopt;
}

bool IsUpperAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// An FX pair as a ticker: AAA/BBB.
bool IsFxPair(std::string_view ticker) {
    // Exactly three upper-case letters, a slash and three more: "EUR/USD" qualifies, while
    // "eur/usd" and "EURUSD" do not.
    return ticker.size() == 7 && ticker[3] == '/' && IsUpper(ticker[0]) && IsUpper(ticker[1]) && IsUpper(ticker[2]) &&
           IsUpper(ticker[4]) && IsUpper(ticker[5]) && IsUpper(ticker[6]);
}

// A text bound for a pilot request field: printable ASCII within its width.
std::optional<Refused> CheckField(const Chosen& chosen, const char* field, std::size_t width) {
    // ASCII is checked before width, so a long non-ASCII value is reported as non-ASCII. The width
    // counts characters without the terminator.
    if (!IsAscii(chosen.value))
        return Refused{Refusal::NonAscii, std::string("id ") + chosen.key + " " + Printable(chosen.value) +
                                              " holds non-ASCII characters: the terminal's " + field +
                                              " field takes ASCII only"};
    if (chosen.value.size() > width)
        return Refused{Refusal::TooLong, std::string("id ") + chosen.key + " " + Printable(chosen.value) + " is " +
                                             std::to_string(chosen.value.size()) + " characters long: the " + field +
                                             " field holds " + std::to_string(width)};
    return std::nullopt;
}

// Some piloting rules send the symbol as the whole piloting value: it must stay a symbol. Only the characters
// terminal symbols use (tickers, RICs such as EUR= or 0#.FCHI, Bloomberg tickers with their blanks), and never
// one of the daemon's own prefixes, which would make it an ISIN or a numeric code that no check has seen.
std::optional<Refused> CheckSymbol(const Chosen& chosen) {
    // The refusal names the first character outside the symbol alphabet.
    for (const char c : chosen.value) {
        if (!IsSymbolCharacter(c))
            return Refused{Refusal::BadIdentifier,
                           "id " + chosen.key + " " + Printable(chosen.value) + " holds " + Printable(std::string(1, c)) +
                               ": a symbol holds letters, digits, blanks and " + kSymbolPunctuation + " only"};
    }
    // Prefixes compare case-insensitively; a value shorter than a prefix cannot match it.
    for (const char* prefix : kPilotingPrefixes) {
        const std::string_view p(prefix);
        if (chosen.value.size() >= p.size() && EqualsNoCase(std::string_view(chosen.value).substr(0, p.size()), p))
            return Refused{Refusal::BadIdentifier, "id " + chosen.key + " " + Printable(chosen.value) +
                                                       " starts with " + Printable(p) +
                                                       ", a piloting prefix: a symbol cannot name another kind of "
                                                       "identifier"};
    }
    return std::nullopt;
}

}  // namespace

bool IsSymbolCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           std::string_view(kSymbolPunctuation).find(c) != std::string_view::npos;
}

bool IsValidIsin(std::string_view isin) {
    // Shape first: 12 characters, two leading letters and a final digit; anything else is false
    // before any arithmetic.
    if (isin.size() != 12 || !IsUpper(isin[0]) || !IsUpper(isin[1]) || !(isin[11] >= '0' && isin[11] <= '9'))
        return false;
    // Letters count as two digits (A=10 ... Z=35); the Luhn sum over all the digits, check digit included.
    std::string digits;
    for (char c : isin) {
        // Lower case or punctuation anywhere makes it false; letters expand to two digits, so "DE"
        // becomes "1314".
        if (!IsUpperAlnum(c)) return false;
        if (IsUpper(c)) {
            digits += std::to_string(c - 'A' + 10);
        } else {
            digits += c;
        }
    }
    int sum = 0;
    bool twice = false;
    // Walks from the check digit leftward and doubles every second digit; a doubled 7 gives 14,
    // which counts as 5.
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - '0';
        if (twice) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

MappingResult MapInstrument(const BridgeConfig& config, const Instrument& instrument) {
    // Refusals come in a fixed order: context type, id map, market map, name, identifiers, then
    // market.
    if (instrument.type != kInstrumentType)
        return Refuse(Refusal::NotAnInstrument,
                      "context type " + Printable(instrument.type) + " is not fdc3.instrument: nothing to pilot");
    if (auto refused = CheckMap(instrument.id, "id")) return Refuse(refused->refusal, refused->reason);
    if (auto refused = CheckMap(instrument.market, "market")) return Refuse(refused->refusal, refused->reason);
    if (instrument.name.size() > kMaxNameText)
        return Refuse(Refusal::TooLarge, "the name is " + std::to_string(instrument.name.size()) +
                                             " bytes long, more than " + std::to_string(kMaxNameText));
    if (!IsValidUtf8(instrument.name)) return Refuse(Refusal::InvalidUtf8, "the name is not valid UTF-8");

    PilotArguments args;
    std::vector<std::string> sources;

    std::optional<Chosen> isin = FirstPresent(instrument.id, config.isinKeys);
    if (isin) {
        // Only a key named ISIN (any case) is upper-cased and later Luhn-checked. Other ISIN keys
        // keep their case and need letters and digits only.
        if (EqualsNoCase(isin->key, "ISIN")) isin->value = AsciiUpper(isin->value);
        if (auto refused = CheckField(*isin, "isin", kIsinWidth)) return Refuse(refused->refusal, refused->reason);
        // Lower-case letters pass here because a key named ISIN was already upper-cased; only keys
        // with other names can still hold them.
        for (char c : isin->value) {
            if (!IsUpperAlnum(c) && !(c >= 'a' && c <= 'z'))
                return Refuse(Refusal::BadIdentifier, "id " + isin->key + " " + Printable(isin->value) +
                                                          " holds characters other than letters and digits");
        }
        if (EqualsNoCase(isin->key, "ISIN") && !IsValidIsin(isin->value))
            return Refuse(Refusal::BadIdentifier,
                          "id " + isin->key + " " + Printable(isin->value) +
                              " is not an ISIN (2 letters, 9 letters or digits, a check digit that agrees)");
        args.isin = isin->value;
        sources.push_back("isin from id " + isin->key);
    }

    std::optional<Chosen> symbol = FirstPresent(instrument.id, config.symbolKeys);
    // The ticker and FX treatment applies only when the chosen symbol key is named ticker. The
    // pair test runs before the slash is removed.
    const bool fromTicker = symbol && EqualsNoCase(symbol->key, "ticker");
    const bool fxPair = fromTicker && IsFxPair(symbol->value);
    if (symbol) {
        // "EUR/USD" becomes "EURUSD" before the width and symbol checks, so the checks see 6
        // characters.
        if (fxPair) symbol->value.erase(3, 1);  // the terminal knows a pair as EURUSD
        if (auto refused = CheckField(*symbol, "symbol", kSymbolWidth)) return Refuse(refused->refusal, refused->reason);
        if (auto refused = CheckSymbol(*symbol)) return Refuse(refused->refusal, refused->reason);
        args.symbol = symbol->value;
        sources.push_back("symbol from id " + symbol->key + (fxPair ? " (currency pair, written without its /)" : ""));
    }

    // A refusal only when neither an ISIN nor a symbol was found. It lists the keys given, each
    // cut to 16 characters, and the keys the mapping reads.
    if (!isin && !symbol) {
        std::vector<std::string> given;
        for (const auto& entry : instrument.id) given.push_back(Printable(entry.first, 16));
        std::vector<std::string> read = config.isinKeys;
        read.insert(read.end(), config.symbolKeys.begin(), config.symbolKeys.end());
        return Refuse(Refusal::NoIdentifier, "no usable identifier: the instrument carries " + Join(given) +
                                                 ", the mapping reads " + Join(read));
    }

    const std::optional<std::string> mic = Find(instrument.market, "MIC");
    const std::optional<std::string> country = Find(instrument.market, "COUNTRY_ISOALPHA2");
    std::optional<MarketCodes> countryCodes;
    // The country is looked up even when a MIC is present, so that the two can be compared.
    if (country) countryCodes = FindMarketRule(config.countries, *country);
    if (mic) {
        std::optional<MarketCodes> codes;
        // A MIC that is not 4 characters is never looked up and is refused as unknown.
        if (mic->size() == 4) codes = FindMarketRule(config.mics, *mic);
        if (!codes)
            return Refuse(Refusal::UnknownMarket, "market MIC " + Printable(*mic, 16) + " has no entry in [Markets]");
        // Only places are compared: a MIC rule with place 25 and a country rule with place 3 is
        // refused, while equal places with different markets pass with the MIC's codes.
        if (countryCodes && countryCodes->place != codes->place)
            return Refuse(Refusal::ConflictingIdentifiers,
                          "market MIC " + Printable(*mic, 16) + " (place " + std::to_string(codes->place) +
                              ") and COUNTRY_ISOALPHA2 " + Printable(*country, 16) + " (place " +
                              std::to_string(countryCodes->place) + ") disagree");
        args.place = codes->place;
        args.market = codes->market;
        sources.push_back("place and market from MIC " + AsciiUpper(*mic));
    } else if (country) {
        if (!countryCodes)
            return Refuse(Refusal::UnknownMarket,
                          "market COUNTRY_ISOALPHA2 " + Printable(*country, 16) + " has no entry in [Markets]");
        args.place = countryCodes->place;
        args.market = countryCodes->market;
        sources.push_back("place and market from country " + AsciiUpper(*country));
    } else if (fxPair && config.fx) {
        args.place = config.fx->place;
        args.market = config.fx->market;
        sources.push_back("place and market from [FX]");
    } else if (fromTicker && !isin) {
        return Refuse(Refusal::TickerWithoutMarket,
                      "ticker " + Printable(symbol->value, 32) +
                          " names a listing only with its market: give market.MIC or COUNTRY_ISOALPHA2" +
                          (fxPair ? " (or set [FX] for currency pairs)" : ""));
    } else if (config.defaults.market) {
        args.place = config.defaults.market->place;
        args.market = config.defaults.market->market;
        sources.push_back("place and market from [Defaults]");
    } else {
        return Refuse(Refusal::NoMarket, "the instrument names no market (market.MIC or COUNTRY_ISOALPHA2) and "
                                         "[Defaults] sets no Place and Market");
    }

    // Every successful mapping carries the [Defaults] code middle and text fields, whatever the
    // identifier.
    const BridgeDefaults& d = config.defaults;
    args.codeMiddle = d.codeMiddle;
    args.currency = d.currency;
    args.creditClass = d.creditClass;
    args.underlying = d.underlying;
    args.group = d.group;

    MappingResult result;
    result.request = std::move(args);
    result.sources = std::move(sources);
    return result;
}

std::string DescribePilot(const PilotArguments& a) {
    // Text fields are shown through Printable, capped at 64. The extra number and extra code are
    // written as 0 and empty.
    auto quoted = [](const std::string& text) { return Printable(text, 64); };
    return "PilotQuodrix(place=" + std::to_string(a.place) + ", codeMiddle=" + std::to_string(a.codeMiddle) +
           ", market=" + std::to_string(a.market) + ", extraNumber=0, symbol=" + quoted(a.symbol) +
           ", extraCode=\"\", group=" + quoted(a.group) + ", isin=" + quoted(a.isin) + ", currency=" +
           quoted(a.currency) + ", creditClass=" + quoted(a.creditClass) + ", underlying=" + quoted(a.underlying) +
           ")";
}

std::string DescribePilot(const PilotArguments& a, WindowSet windows) {
    const std::string all = DescribePilot(a);
    // With every window selected, the plain call text is returned. Otherwise the "PilotQuodrix("
    // prefix is replaced by PilotQuodrixWindows with the window kinds as its first argument.
    if ((windows & kAllWindows) == kAllWindows) return all;
    constexpr std::string_view kCall = "PilotQuodrix(";
    return "PilotQuodrixWindows(windowKinds=\"" + WindowKindsText(windows) + "\", " + all.substr(kCall.size());
}

PilotRequest ToPilotRequest(const PilotArguments& a) {
    // Zero-initialised, so a field left unset stays an empty string or zero.
    PilotRequest r{};
    r.place = a.place;
    r.codeMiddle = a.codeMiddle;
    r.market = a.market;
    CopyField(r.symbol, a.symbol.c_str());
    CopyField(r.group, a.group.c_str());
    CopyField(r.isin, a.isin.c_str());
    CopyField(r.currency, a.currency.c_str());
    CopyField(r.creditClass, a.creditClass.c_str());
    CopyField(r.underlying, a.underlying.c_str());
    return r;
}

// Gives each refusal a stable lower-case name; a value outside the enumerators falls through to
// "unknown".
const char* RefusalName(Refusal refusal) {
    switch (refusal) {
    case Refusal::None: return "none";
    case Refusal::NotAnInstrument: return "not-an-instrument";
    case Refusal::TooLarge: return "too-large";
    case Refusal::InvalidUtf8: return "invalid-utf8";
    case Refusal::ControlCharacter: return "control-character";
    case Refusal::NonAscii: return "non-ascii";
    case Refusal::TooLong: return "too-long";
    case Refusal::BadIdentifier: return "bad-identifier";
    case Refusal::ConflictingIdentifiers: return "conflicting-identifiers";
    case Refusal::NoIdentifier: return "no-identifier";
    case Refusal::TickerWithoutMarket: return "ticker-without-market";
    case Refusal::UnknownMarket: return "unknown-market";
    case Refusal::NoMarket: return "no-market";
    }
    return "unknown";
}

}  // namespace qxbridge
