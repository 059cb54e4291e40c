/*
 * Turns a qxpilot: link into an Instrument and an optional intent. ParsePilotUrl checks the
 * length, scheme and action, then splits the query on '&' and percent-decodes each key and value
 * through PercentDecode. Keys match in any case: mic, country, name and intent fill their own
 * members, and any other key becomes an id pair, respelt by IdKey. Each refusal goes through
 * Refuse, which leaves the instrument unset and fills only the reason.
 */
#include "bridge/PilotUrl.h"

#include "bridge/Text.h"

#include <set>

namespace qxbridge {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

UrlParse Refuse(std::string reason) {
    UrlParse result;
    result.reason = std::move(reason);
    return result;
}

// The id keys of fdc3.instrument, spelt as the standard spells them.
constexpr const char* kIdKeys[] = {"ISIN", "ticker", "RIC", "BBG", "FIGI", "SEDOL", "CUSIP", "PERMID", "FDS_ID"};

// A known id key comes back in the standard's spelling whatever case the link used, so isin gives
// ISIN and fds_id gives FDS_ID; an unknown key is kept exactly as written.
std::string IdKey(std::string_view key) {
    for (const char* known : kIdKeys) {
        if (EqualsNoCase(key, known)) return known;
    }
    return std::string(key);
}

}  // namespace

// The decoded bytes are not checked here, so the caller checks UTF-8 and control characters
// itself.
std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // An escape needs two more characters: with "%4" (size 2) at i = 0, i + 2 = 2 is not
            // below the size, so the escape is refused instead of read past the end.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // For %2F, high 2 and low 15 give 47; i then skips the two digits.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

UrlParse ParsePilotUrl(std::string_view url) {
    if (url.size() > kMaxUrlText)
        return Refuse("the link is " + std::to_string(url.size()) + " characters long, more than " +
                      std::to_string(kMaxUrlText));
    constexpr std::string_view kScheme = "qxpilot:";
    if (url.size() < kScheme.size() || !EqualsNoCase(url.substr(0, kScheme.size()), kScheme))
        return Refuse("not a qxpilot: link: " + Printable(url));
    std::string_view rest = url.substr(kScheme.size());
    // The fragment is cut first, so a '?' inside it never starts a query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
    const std::size_t question = rest.find('?');
    std::string_view action = rest.substr(0, question);
    if (!action.empty() && action.back() == '/') action.remove_suffix(1);
    if (!EqualsNoCase(action, "pilot"))
        return Refuse("unknown action " + Printable(action) + ": the only one is qxpilot:pilot?...");
    if (question == std::string_view::npos || question + 1 == rest.size())
        return Refuse("the link carries no instrument: write qxpilot:pilot?isin=...&mic=...");
    std::string_view query = rest.substr(question + 1);

    Instrument instrument;
    instrument.type = kInstrumentType;
    std::optional<std::string> intent;
    // Kept in upper case, so isin followed by ISIN counts as the same key given twice.
    std::set<std::string> seen;
    std::size_t fields = 0;
    std::size_t instrumentFields = 0;
    // Empty fields from "&&" or a trailing '&' are skipped and do not count toward kMaxUrlFields.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        if (field.empty()) continue;
        if (++fields > kMaxUrlFields)
            return Refuse("the link carries more than " + std::to_string(kMaxUrlFields) + " fields");
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos) return Refuse("field " + Printable(field) + " has no value (key=value)");
        const std::optional<std::string> key = PercentDecode(field.substr(0, equals));
        const std::optional<std::string> value = PercentDecode(field.substr(equals + 1));
        if (!key || !value) return Refuse("bad percent escape in field " + Printable(field) + " (write %HH)");
        if (key->empty()) return Refuse("field " + Printable(field) + " has an empty key");
        if (!IsValidUtf8(*key) || !IsValidUtf8(*value))
            return Refuse("field " + Printable(*key) + " is not valid UTF-8 once decoded");
        if (HasControlCharacter(*key) || HasControlCharacter(*value))
            return Refuse("field " + Printable(*key) + " holds a control character once decoded");
        if (!seen.insert(AsciiUpper(*key)).second)
            return Refuse("field " + Printable(*key) + " is given twice: a link names one value per field");
        // Every key but intent counts, name included, so a link holding only name=... passes the
        // final check.
        if (!EqualsNoCase(*key, "intent")) ++instrumentFields;
        if (EqualsNoCase(*key, "mic")) {
            instrument.market.emplace_back("MIC", *value);
        } else if (EqualsNoCase(*key, "country")) {
            instrument.market.emplace_back("COUNTRY_ISOALPHA2", *value);
        } else if (EqualsNoCase(*key, "name")) {
            instrument.name = *value;
        } else if (EqualsNoCase(*key, "intent")) {
            if (!IsIntentName(*value))
                return Refuse("intent " + Printable(*value) + " is not an intent name (ViewChart, ViewQuote, ...)");
            intent = *value;  // no part of the instrument
        } else {
            instrument.id.emplace_back(IdKey(*key), *value);
        }
    }
    // A link whose only field is intent carries nothing to pilot and gets the same reason as an
    // empty query.
    if (instrumentFields == 0) return Refuse("the link carries no instrument: write qxpilot:pilot?isin=...&mic=...");
    UrlParse result;
    result.instrument = std::move(instrument);
    result.intent = std::move(intent);
    return result;
}

}  // namespace qxbridge
