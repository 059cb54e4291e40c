/*
 * Turns a pilot request into the text handed to the proxy thread. ResolvePilotingValue first sets
 * the configuration's current market. FindPilotingKey then walks the place/market, credit class,
 * underlying and group tables through LookUpPilotingKey and logs the outcome. EncodePilotingValue
 * builds the value from the key's type and extension. PostPilotingValue stores that value as
 * pending in the shared proxy data under its lock, and posts a pilot message when nothing was
 * pending before. CApplication's members forward to these functions with the application's
 * configuration.
 */
#include "daemon/piloting/Piloting.h"

#include "common/WindowKinds.h"
#include "daemon/core/Application.h"
#include "daemon/log/Logger.h"
#include "daemon/proxy/ProxyData.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

// Null reads as the empty string, so the lookups and encodings below never build a std::string
// from null.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

std::string Format(const char* format, ...) QX_PRINTF_FORMAT(1, 2);
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // A first pass with a null buffer and size 0 only measures the length. It works on a copy
    // because a va_list that one vsnprintf has consumed cannot be used again for the second pass.
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    // A length of 0, or a negative one from an encoding error, gives the empty string.
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The size passed counts the terminator, which lands on the position std::string keeps
        // after its last character; e.g. "%d" of 42 measures 2, resizes to 2 and writes 3 bytes.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

// The entry under `key`, or else the one under "DEFAULT"; end() when neither exists.
template <typename Table>
typename Table::const_iterator FindOrDefault(const Table& table, const std::string& key, const char* defaultKey) {
    auto found = table.find(key);
    if (found == table.end()) found = table.find(defaultKey);
    return found;
}

}  // namespace

PilotingKeyLookup LookUpPilotingKey(const PlaceMarketTable& placeMarkets, std::int32_t place, std::int32_t market,
                                    const char* group, const char* creditClass, const char* underlying) {
    const std::string groupText = Text(group);
    const std::string creditClassText = Text(creditClass);
    const std::string underlyingText = Text(underlying);

    PilotingKeyLookup result;
    result.market = market;
    // Only the market falls back, to AnyMarket, and result.market records which one was used so
    // the caller can keep it.
    auto placeMarket = placeMarkets.find(PlaceMarketKey{place, market});
    if (placeMarket == placeMarkets.end()) {
        result.market = AnyMarket;
        placeMarket = placeMarkets.find(PlaceMarketKey{place, AnyMarket});
    }
    if (placeMarket == placeMarkets.end()) {
        result.line = "The Verid was not found";
        return result;
    }

    // Each further level searches only inside the entry chosen above; e.g. a place/market entry
    // lacking both the credit class and its default fails here, without trying the AnyMarket
    // entry.
    auto credit = FindOrDefault(placeMarket->second, creditClassText, DefaultCreditClass);
    if (credit == placeMarket->second.end()) {
        result.line = Format("The Credit Class [%s] was not found and no management of default value.",
                             creditClassText.c_str());
        return result;
    }
    auto under = FindOrDefault(credit->second, underlyingText, DefaultUnderlying);
    if (under == credit->second.end()) {
        result.line = Format("The underlying [%s] was not found and no management of default value.",
                             underlyingText.c_str());
        return result;
    }
    auto leaf = FindOrDefault(under->second, groupText, DefaultGroup);
    if (leaf == under->second.end()) {
        result.line =
            Format("The group [%s] was not found and no management of default value.", groupText.c_str());
        return result;
    }

    // The key points at the entry inside placeMarkets, not at a copy of it.
    result.key = &leaf->second;
    // The line names the keys actually matched, so a fallback shows the default key or AnyMarket's
    // number rather than the requested text.
    result.line = Format(
        "Piloting key found on : place [%d], market [%d], credit class [%s], underlying [%s] and group [%s]",
        placeMarket->first.place, placeMarket->first.market, credit->first.c_str(), under->first.c_str(),
        leaf->first.c_str());
    return result;
}

const PilotingKey* FindPilotingKey(PilotingConfiguration& config, const char* group, const char* creditClass,
                                   const char* underlying) {
    PilotingKeyLookup found =
        LookUpPilotingKey(config.placeMarkets, config.currentPlace, config.currentMarket, group, creditClass, underlying);
    // Written on success and failure alike, so after a fallback currentMarket stays AnyMarket
    // until the next ResolvePilotingValue sets it again.
    config.currentMarket = found.market;
    if (found.key != nullptr)
        theLogger.trace(3, "%s", found.line.c_str());
    else
        theLogger.message(LogError, "%s", found.line.c_str());
    return found.key;
}

// E.g. place 12, middle 5 and market 3 give "0012", "005", "03" and "000", that is "001200503000".
// Since Format measures first, a place of 12345 gives a 13-character code.
std::string KtvidCode(std::int32_t place, std::int32_t codeMiddle, std::int32_t market) {
    // long is 32 bits here, as the format expects; the length is measured so that wide numbers fit.
    return Format("%04ld%03ld%02ld%03ld", static_cast<long>(place), static_cast<long>(codeMiddle),
                  static_cast<long>(market), 0L);
}

std::optional<EncodedPilotingValue> EncodePilotingValue(const std::string& keyType, const std::string& extension,
                                                        const InstrumentIdentifiers& ids) {
    // Null identifiers read as empty, which sends ISIN and ISIN_CURRENCY to their symbol fallback
    // below.
    const std::string isin = Text(ids.isin);
    const std::string currency = Text(ids.currency);
    const std::string symbol = Text(ids.symbol);

    // Concatenation by +=: the parts follow each other without separators.
    auto join = [](std::initializer_list<const std::string*> parts) {
        std::size_t size = 0;
        for (const std::string* part : parts) size += part->size();
        std::string value;
        value.reserve(size);
        for (const std::string* part : parts) value += *part;
        return value;
    };
    // These are function-local statics, built once on first use, because join takes pointers to
    // strings rather than literals.
    static const std::string isinPrefix = "ISIN=";
    static const std::string isinCurrencyPrefix = "ISINC=";
    static const std::string ktvidPrefix = "KTV=";

    if (keyType == KeyTypeIsin) {
        // Without an ISIN the value is the bare symbol plus the extension, with no prefix;
        // otherwise ISIN "XS0000000017" and extension ".PA" give "ISIN=XS0000000017.PA".
        if (isin.empty()) return EncodedPilotingValue{"Piloting using Isin value", join({&symbol, &extension})};
        return EncodedPilotingValue{"Piloting using Isin value", join({&isinPrefix, &isin, &extension})};
    }
    if (keyType == KeyTypeIsinCurrency) {
        const char* trace = "Piloting using Isin and Currency values";
        // Both parts are needed. ISIN "XS0000000017" with currency "EUR" and an empty extension
        // gives "ISINC=XS0000000017EUR"; a missing currency gives the symbol alone.
        if (isin.empty() || currency.empty()) return EncodedPilotingValue{trace, join({&symbol, &extension})};
        return EncodedPilotingValue{trace, join({&isinCurrencyPrefix, &isin, &currency, &extension})};
    }
    if (keyType == KeyTypeKtvid) {
        const std::string code = KtvidCode(ids.place, ids.codeMiddle, ids.market);
        // KTVID never falls back: the code is built from numbers even when every text is empty,
        // and the symbol follows the code directly.
        return EncodedPilotingValue{"Piloting using KTVID", join({&ktvidPrefix, &code, &symbol, &extension})};
    }
    if (keyType == KeyTypeSymbol) return EncodedPilotingValue{"Piloting using Symbol", join({&symbol, &extension})};
    // An unknown key type yields nothing and no log line of its own; the lookup's level-3 line has
    // already been written.
    return std::nullopt;
}

std::optional<std::string> ResolvePilotingValue(PilotingConfiguration& config, std::int32_t place,
                                                std::int32_t codeMiddle, std::int32_t market, const char* group,
                                                const char* isin, const char* currency, const char* symbol,
                                                const char* creditClass, const char* underlying) {
    // The lookup reads its market from config.currentMarket, so this must come first; without it,
    // a fallback to AnyMarket left by an earlier request would carry over.
    config.currentMarket = market;
    const PilotingKey* key = FindPilotingKey(config, group, creditClass, underlying);
    if (key == nullptr) return std::nullopt;

    // The code carries the request's own market, not the one the lookup may have fallen back to.
    InstrumentIdentifiers ids{place, codeMiddle, market, isin, currency, symbol};
    std::optional<EncodedPilotingValue> encoded = EncodePilotingValue(key->keyType, key->extension, ids);
    if (!encoded) return std::nullopt;
    theLogger.trace(3, "%s", encoded->trace);
    return std::move(encoded->value);
}

void HandOffWindowKinds(std::uint32_t windowKinds) {
    // Only logs; nothing is stored here.
    const std::string kinds = qx::WindowKindBitsText(windowKinds);
    theLogger.trace(3, "Pilot request for window kinds [%s]", kinds.c_str());
}

void PostPilotingValue(const char* value, std::uint32_t windowKinds) {
    if (value == nullptr) return;
    const std::string text(value);
    HandOver handOver;
    {
        auto guard = EnterSection(theProxyData.m_lock);
        // m_pending is moved out and put back inside the same locked section, so no other thread
        // sees the moved-from state; HandOverValue decides from it whether a message is to be
        // posted.
        handOver = HandOverValue(std::move(theProxyData.m_pending), SlotsOfWindowKinds(windowKinds), text);
        theProxyData.m_pending = std::move(handOver.state);
    }
    // The values that no kind will get any more: a pilot message on its way takes the new value instead.
    for (const std::string& replaced : handOver.replaced) {
        theLogger.trace(2, "Pending value [%s] replaced by [%s] before it was sent to Quodrix", replaced.c_str(),
                        value);
    }
    // A pilot message is already on its way: its pass takes this value with the others pending.
    if (!handOver.post) return;
    DWORD threadId = 0;
    {
        auto guard = EnterSection(theProxyData.m_lock);
        threadId = theProxyData.m_threadId;
    }
    // Without a proxy thread the value waits, still pending, for the next thread: its start pilots it.
    if (threadId == 0) return;
    // A failed post leaves the value pending; a thread that ends without taking it asks for a successor.
    PostProxyMessage(threadId, QXPROXY_MSG_PILOT);
}

const PilotingKey* CApplication::FindPilotingKey(const char* group, const char* creditClass, const char* underlying) {
    // The :: reaches the free function, which the member of the same name hides inside the class;
    // it passes the application's config, so currentMarket is updated there.
    return ::FindPilotingKey(config, group, creditClass, underlying);
}

void CApplication::PilotInstrument(std::int32_t place, std::int32_t codeMiddle, std::int32_t market,
                                   const char* group, const char* isin, const char* currency, const char* symbol,
                                   const char* creditClass, const char* underlying, std::uint32_t windowKinds) {
    // The level-1 trace below is written after the post, even when the value was only left pending
    // because there was no proxy thread to post to.
    std::optional<std::string> value = ResolvePilotingValue(config, place, codeMiddle, market, group, isin, currency,
                                                            symbol, creditClass, underlying);
    if (!value) return;
    PostPilotingValue(value->c_str(), windowKinds);
    theLogger.trace(1, "Value that had been sent to Quodrix : [%s]", value->c_str());
}
