// The instrument mapping as tables: each identifier kind, the preference order, MIC, country and currency-pair
// rules, missing and conflicting identifiers, non-ASCII texts, huge and malformed input.
#include "bridge/BridgeConfig.h"
#include "bridge/InstrumentMapping.h"
#include "tests/bridge/BridgeFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace qxbridge;
using namespace qxbridge::testing;

namespace {

// The request the fixture's defaults complete: code middle 7, currency EUR, credit class ACT.
PilotArguments Pilot(int place, int market, std::string symbol, std::string isin) {
    // Only place, market, symbol and ISIN change from case to case. Code middle, currency and
    // credit class are fixed to what the desk file adds. Underlying, group and the other fields
    // keep PilotArguments' own defaults, so a mapped request equals this only when the mapping
    // leaves them untouched.
    PilotArguments a;
    a.place = place;
    a.market = market;
    a.codeMiddle = 7;
    a.symbol = std::move(symbol);
    a.isin = std::move(isin);
    a.currency = "EUR";
    a.creditClass = "ACT";
    return a;
}

// A mapped request fits the record the client library sends, byte for byte: nothing is cut on the way.
void ExpectFitsTheRecord(const PilotArguments& a) {
    // ToPilotRequest fills the fixed-size record. Each text is read back with FieldText and
    // compared with its source, which shows that nothing was cut or padded. For example, a
    // 32-character ticker must come back as all 32 characters of the symbol field.
    const PilotRequest r = ToPilotRequest(a);
    EXPECT_EQ(r.place, a.place);
    EXPECT_EQ(r.market, a.market);
    EXPECT_EQ(r.codeMiddle, a.codeMiddle);
    EXPECT_EQ(FieldText(r.symbol), a.symbol);
    EXPECT_EQ(FieldText(r.isin), a.isin);
    EXPECT_EQ(FieldText(r.currency), a.currency);
    EXPECT_EQ(FieldText(r.creditClass), a.creditClass);
    EXPECT_EQ(FieldText(r.underlying), a.underlying);
    EXPECT_EQ(FieldText(r.group), a.group);
}

// A reason must be one line of printable ASCII, with every byte from space (0x20) to tilde (0x7E).
// So a CR, LF, NUL or UTF-8 byte taken from the instrument has to reach the reason escaped, as
// "\x0D\x0A" does in the line-break case. An empty reason fails too.
void ExpectPrintableLine(const std::string& text) {
    EXPECT_FALSE(text.empty());
    // The byte goes through unsigned char, so a high byte such as 0xC3 prints as 195 rather than
    // as a negative number.
    for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(static_cast<unsigned char>(c));
}

// One accepted instrument, with the full arguments it must map to and a text that must be one of
// the entries of result.sources.
struct Mapped {
    const char* name;
    Instrument instrument;
    PilotArguments expected;
    std::string source;  // one of the sources named
};

TEST(MappingTest, MapsInstrumentsThroughTheDesksRules) {
    // The cases show what kDeskBridge maps: MIC XPAR to place 25 market 1, XLON to 50 and 1,
    // country FR to 25 and 2, [FX] to 50 and 3, and [Defaults] to 25 and 1.
    const BridgeConfig config = ParseClean(kDeskBridge);
    const Mapped cases[] = {
        {"ISIN on Euronext Paris", Equity({{"ISIN", "FR0000120271"}}, "XPAR"), Pilot(25, 1, "", "FR0000120271"),
         "place and market from MIC XPAR"},
        {"ISIN in lower case, key in any case", Equity({{"isin", "fr0000120271"}}, "xpar"),
         Pilot(25, 1, "", "FR0000120271"), "isin from id ISIN"},
        {"ISIN and ticker: both fields", Equity({{"ticker", "TTE"}, {"ISIN", "FR0000120271"}}, "XPAR"),
         Pilot(25, 1, "TTE", "FR0000120271"), "symbol from id ticker"},
        {"ticker with its MIC", Equity({{"ticker", "VOD"}}, "XLON"), Pilot(50, 1, "VOD", ""),
         "place and market from MIC XLON"},
        {"ticker of 32 characters fills the field", Equity({{"ticker", std::string(32, 'T')}}, "XLON"),
         Pilot(50, 1, std::string(32, 'T'), ""), "symbol from id ticker"},
        {"ISIN without a market: the defaults", Equity({{"ISIN", "DE0008469008"}}), Pilot(25, 1, "", "DE0008469008"),
         "place and market from [Defaults]"},
        {"ISIN and ticker without a market: the ISIN names it", Equity({{"ISIN", "US0378331005"}, {"ticker", "AAPL"}}),
         Pilot(25, 1, "AAPL", "US0378331005"), "place and market from [Defaults]"},
        {"RIC carries its exchange: no market needed", Equity({{"RIC", "VOD.L"}}), Pilot(25, 1, "VOD.L", ""),
         "symbol from id RIC"},
        {"Bloomberg ticker with blanks", Equity({{"BBG", "VOD LN Equity"}}, "XLON"),
         Pilot(50, 1, "VOD LN Equity", ""), "symbol from id BBG"},
        {"country rule", Equity({{"ISIN", "FR0000120271"}}, "", "FR"), Pilot(25, 2, "", "FR0000120271"),
         "place and market from country FR"},
        {"MIC and a country that agree: the MIC's market", Equity({{"ISIN", "FR0000120271"}}, "XPAR", "FR"),
         Pilot(25, 1, "", "FR0000120271"), "place and market from MIC XPAR"},
        {"MIC and a country without a rule: the MIC", Equity({{"ticker", "TTE"}}, "XPAR", "US"),
         Pilot(25, 1, "TTE", ""), "place and market from MIC XPAR"},
        {"one key twice with the same value", Equity({{"ISIN", "FR0000120271"}, {"isin", " FR0000120271 "}}, "XPAR"),
         Pilot(25, 1, "", "FR0000120271"), "isin from id ISIN"},
        {"FX pair without a market: [FX]", Equity({{"ticker", "EUR/USD"}}), Pilot(50, 3, "EURUSD", ""),
         "place and market from [FX]"},
        {"FX pair with a MIC: the MIC", Equity({{"ticker", "GBP/USD"}}, "XLON"), Pilot(50, 1, "GBPUSD", ""),
         "symbol from id ticker (currency pair, written without its /)"},
        {"a ticker with a slash that is no pair", Equity({{"ticker", "BRK/B"}}, "XLON"), Pilot(50, 1, "BRK/B", ""),
         "symbol from id ticker"},
        {"a RIC of an index chain", Equity({{"RIC", "0#.FCHI"}}), Pilot(25, 1, "0#.FCHI", ""),
         "symbol from id RIC"},
        {"a RIC ending in =", Equity({{"RIC", "EUR="}}), Pilot(25, 1, "EUR=", ""), "symbol from id RIC"},
        {"a ticker with the punctuation symbols use", Equity({{"ticker", "M&G^RDS-A_B+C:D"}}, "XLON"),
         Pilot(50, 1, "M&G^RDS-A_B+C:D", ""), "symbol from id ticker"},
        {"a prefix's letters inside a symbol", Equity({{"ticker", "KTVISIN="}}, "XLON"), Pilot(50, 1, "KTVISIN=", ""),
         "symbol from id ticker"},
        {"non-ASCII name: never sent", Equity({{"ISIN", "FR0000130809"}}, "XPAR", "", "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale"),
         Pilot(25, 1, "", "FR0000130809"), "isin from id ISIN"},
        {"name of 1024 bytes", Equity({{"ISIN", "FR0000120271"}}, "XPAR", "", std::string(1024, 'n')),
         Pilot(25, 1, "", "FR0000120271"), "isin from id ISIN"},
        {"32 identifiers, unused ones ignored",
         [] {
             // One ISIN plus 31 extra keys gives 32 keys, each extra value 256 bytes long. The
             // refusals below reject a 33rd key and longer values, so this is the largest
             // instrument still let through.
             Instrument i = Equity({{"ISIN", "FR0000120271"}}, "XPAR");
             for (int k = 1; k < 32; ++k) i.id.emplace_back("X" + std::to_string(k), std::string(256, 'v'));
             return i;
         }(),
         Pilot(25, 1, "", "FR0000120271"), "isin from id ISIN"},
    };
    for (const Mapped& c : cases) {
        SCOPED_TRACE(c.name);
        const MappingResult result = MapInstrument(config, c.instrument);
        // An ASSERT inside the loop returns from the whole test, so one refused case hides the
        // cases after it. The refusal name and reason are printed to say why it was refused.
        ASSERT_TRUE(result.request.has_value()) << RefusalName(result.refusal) << ": " << result.reason;
        EXPECT_EQ(*result.request, c.expected) << DescribePilot(*result.request);
        // The source need only be among result.sources, not its only entry: one mapping records
        // where the place and market came from as well as where each identifier came from.
        EXPECT_NE(std::find(result.sources.begin(), result.sources.end(), c.source), result.sources.end())
            << ::testing::PrintToString(result.sources);
        // Every accepted request is also checked against the record, so the 32-character and
        // punctuation cases prove the record carries such symbols whole.
        ExpectFitsTheRecord(*result.request);
    }
}

// One refused instrument: the refusal kind expected, and a fragment the reason must contain, so
// the wording around the fragment may change without breaking the case.
struct Refused {
    const char* name;
    Instrument instrument;
    Refusal refusal;
    std::string reason;  // a part of the reason
};

TEST(MappingTest, RefusesWithAClearReason) {
    const BridgeConfig config = ParseClean(kDeskBridge);
    // These are built outside the table because each one changes fields after Equity sets them.
    // They are a contact type, an empty type, and the ISIN plus 32 extra keys, one key more than
    // the 32 accepted when mapping.
    Instrument contact = Equity({{"ISIN", "FR0000120271"}}, "XPAR");
    contact.type = "fdc3.contact";
    Instrument untyped = Equity({{"ISIN", "FR0000120271"}}, "XPAR");
    untyped.type.clear();
    Instrument crowded = Equity({{"ISIN", "FR0000120271"}}, "XPAR");
    for (int k = 0; k < 32; ++k) crowded.id.emplace_back("X" + std::to_string(k), "v");
    const Refused cases[] = {
        {"another context type", contact, Refusal::NotAnInstrument, "context type \"fdc3.contact\" is not"},
        {"no type", untyped, Refusal::NotAnInstrument, "is not fdc3.instrument"},
        {"no identifier at all", Equity({}, "XPAR"), Refusal::NoIdentifier,
         "the instrument carries none, the mapping reads ISIN, ticker, RIC, BBG"},
        {"only identifiers the mapping does not read", Equity({{"FIGI", "BBG000B9XRY4"}, {"SEDOL", "0263494"}}),
         Refusal::NoIdentifier, "carries \"FIGI\", \"SEDOL\""},
        {"blank identifiers", Equity({{"ISIN", "   "}, {"ticker", ""}}, "XPAR"), Refusal::NoIdentifier,
         "no usable identifier"},
        {"ticker without a market, even with defaults", Equity({{"ticker", "TTE"}}), Refusal::TickerWithoutMarket,
         "ticker \"TTE\" names a listing only with its market"},
        {"FX pair in lower case is an ordinary ticker", Equity({{"ticker", "eur/usd"}}),
         Refusal::TickerWithoutMarket, "ticker \"eur/usd\""},
        {"FX pair written without its slash is an ordinary ticker", Equity({{"ticker", "EURUSD"}}),
         Refusal::TickerWithoutMarket, "ticker \"EURUSD\""},
        {"unknown MIC", Equity({{"ISIN", "US0378331005"}}, "XNAS"), Refusal::UnknownMarket,
         "market MIC \"XNAS\" has no entry in [Markets]"},
        {"not a MIC", Equity({{"ISIN", "US0378331005"}}, "XP"), Refusal::UnknownMarket, "MIC \"XP\""},
        {"a MIC with a country's name", Equity({{"ISIN", "FR0000120271"}}, "FR"), Refusal::UnknownMarket,
         "MIC \"FR\""},
        {"unknown country and no MIC", Equity({{"ISIN", "US0378331005"}}, "", "US"), Refusal::UnknownMarket,
         "COUNTRY_ISOALPHA2 \"US\" has no entry"},
        {"MIC and country disagree", Equity({{"ISIN", "FR0000120271"}}, "XPAR", "DE"),
         Refusal::ConflictingIdentifiers, "MIC \"XPAR\" (place 25) and COUNTRY_ISOALPHA2 \"DE\" (place 30) disagree"},
        {"one key twice with different values", Equity({{"ISIN", "FR0000120271"}, {"isin", "FR0000130809"}}, "XPAR"),
         Refusal::ConflictingIdentifiers,
         "id \"ISIN\" is given twice with different values \"FR0000120271\" and \"FR0000130809\""},
        {"a market key twice with different values",
         [] {
             // The second market entry uses the key in lower case with another MIC. The expected
             // reason names it "MIC", so market keys are matched regardless of case before their
             // values are compared.
             Instrument i = Equity({{"ISIN", "FR0000120271"}}, "XPAR");
             i.market.emplace_back("mic", "XLON");
             return i;
         }(),
         Refusal::ConflictingIdentifiers, "market \"MIC\" is given twice"},
        {"ISIN with a wrong check digit", Equity({{"ISIN", "FR0000120272"}}, "XPAR"), Refusal::BadIdentifier,
         "\"FR0000120272\" is not an ISIN"},
        {"ISIN too short", Equity({{"ISIN", "FR00001202"}}, "XPAR"), Refusal::BadIdentifier, "is not an ISIN"},
        {"ISIN with a hyphen", Equity({{"ISIN", "FR-000120271"}}, "XPAR"), Refusal::BadIdentifier,
         "characters other than letters and digits"},
        {"ISIN too long for its field", Equity({{"ISIN", "FR00001202711"}}, "XPAR"), Refusal::TooLong,
         "13 characters long: the isin field holds 12"},
        {"ticker too long for its field", Equity({{"ticker", std::string(33, 'T')}}, "XLON"), Refusal::TooLong,
         "33 characters long: the symbol field holds 32"},
        {"non-ASCII ticker", Equity({{"ticker", "NESN\xE2\x82\xAC"}}, "XLON"), Refusal::NonAscii,
         "\"NESN\\xE2\\x82\\xAC\" holds non-ASCII characters: the terminal's symbol field takes ASCII only"},
        // Some rules send the symbol as the whole piloting value: it may not make itself an ISIN or a code.
        {"a ticker carrying the ISIN prefix", Equity({{"ticker", "ISIN=ZZ0000000001"}}, "XPAR"), Refusal::BadIdentifier,
         "starts with \"ISIN=\", a piloting prefix"},
        {"a ticker carrying the ISIN and currency prefix", Equity({{"ticker", "ISINC=FR0000120271EUR"}}, "XPAR"),
         Refusal::BadIdentifier, "starts with \"ISINC=\""},
        {"a RIC carrying the code prefix in lower case", Equity({{"RIC", "ktv=004000001000ENI"}}), Refusal::BadIdentifier,
         "starts with \"KTV=\""},
        {"a ticker with a quote", Equity({{"ticker", "VOD\"L"}}, "XLON"), Refusal::BadIdentifier,
         "holds \"\\x22\": a symbol holds letters, digits, blanks and .-_/=^#&+: only"},
        {"a ticker with a semicolon", Equity({{"ticker", "VOD;DROP"}}, "XLON"), Refusal::BadIdentifier,
         "holds \";\""},
        {"a BBG id with a percent sign", Equity({{"BBG", "VOD%20LN"}}, "XLON"), Refusal::BadIdentifier, "holds \"%\""},
        {"non-ASCII ISIN", Equity({{"ISIN", "FR000012027\xC3\xA9"}}, "XPAR"), Refusal::NonAscii, "isin field"},
        {"invalid UTF-8 in an identifier", Equity({{"ticker", "AB\xC3\x28"}}, "XLON"), Refusal::InvalidUtf8,
         "id \"ticker\" is not valid UTF-8"},
        {"overlong UTF-8 form", Equity({{"ticker", "\xC0\xAF"}}, "XLON"), Refusal::InvalidUtf8, "not valid UTF-8"},
        {"UTF-8 surrogate", Equity({{"ticker", "\xED\xA0\x80"}}, "XLON"), Refusal::InvalidUtf8, "not valid UTF-8"},
        {"invalid UTF-8 in the name", Equity({{"ISIN", "FR0000120271"}}, "XPAR", "", "Soci\xE9t\xE9"),
         Refusal::InvalidUtf8, "the name is not valid UTF-8"},
        {"a line break in a ticker", Equity({{"ticker", "VOD\r\nINJECTED"}}, "XLON"), Refusal::ControlCharacter,
         "\"VOD\\x0D\\x0AINJECTED\""},
        {"a NUL in a MIC", Equity({{"ISIN", "FR0000120271"}}, std::string("XP\0R", 4)), Refusal::ControlCharacter,
         "market \"MIC\" holds a control character"},
        {"too many identifiers", crowded, Refusal::TooLarge, "carries 33 id keys, more than 32"},
        {"a huge identifier value", Equity({{"ISIN", "FR0000120271"}, {"note", std::string(1 << 20, 'x')}}, "XPAR"),
         Refusal::TooLarge, "longer than 64 or 256 bytes"},
        {"a huge identifier key", Equity({{std::string(65, 'k'), "v"}}, "XPAR"), Refusal::TooLarge,
         "\"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\"... (65 bytes)"},
        {"a huge name", Equity({{"ISIN", "FR0000120271"}}, "XPAR", "", std::string(1025, 'n')), Refusal::TooLarge,
         "the name is 1025 bytes long"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const MappingResult result = MapInstrument(config, c.instrument);
        // The message after << is built only when the expectation fails, that is when a request
        // exists, so the dereference never touches an empty optional.
        EXPECT_FALSE(result.request.has_value()) << DescribePilot(*result.request);
        EXPECT_EQ(result.refusal, c.refusal) << RefusalName(result.refusal) << ": " << result.reason;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        // Many cases feed in line breaks, NULs and invalid UTF-8, and this holds every reason to
        // one printable line whatever the input.
        ExpectPrintableLine(result.reason);
    }
}

// The order of preference comes from [Identifiers]: the first key present feeds the field, whatever the order
// of the instrument's keys; any fdc3 id key, or one of a desk's own, can feed either field.
TEST(MappingTest, TheMappingFileChoosesWhichIdentifierFeedsEachField) {
    // Ten keys, including the desk's own deskCode, are given in an order unlike any preference
    // list, so each case's outcome comes from its [Identifiers] lines alone.
    const Instrument full = Equity({{"FDS_ID", "MH33D6-R"},
                                    {"PERMID", "4295905573"},
                                    {"CUSIP", "037833100"},
                                    {"SEDOL", "2046251"},
                                    {"FIGI", "BBG000B9XRY4"},
                                    {"BBG", "AAPL US Equity"},
                                    {"RIC", "AAPL.OQ"},
                                    {"ticker", "AAPL"},
                                    {"ISIN", "US0378331005"},
                                    {"deskCode", "AP-1"}},
                                   "XNAS");
    struct Case {
        std::string identifiers;  // the [Identifiers] lines
        std::string isin;
        std::string symbol;
    };
    // A field absent from [Identifiers] stays empty, as the isin does for "Symbol=BBG". Keys match
    // regardless of case, so DESKCODE finds deskCode and fds_id finds FDS_ID. A listed key the
    // instrument lacks, such as LEI, is skipped for the next one.
    const Case cases[] = {
        {"Isin=ISIN\nSymbol=ticker,RIC", "US0378331005", "AAPL"},
        {"Isin=ISIN\nSymbol=RIC,ticker", "US0378331005", "AAPL.OQ"},
        {"Symbol=BBG", "", "AAPL US Equity"},
        {"Isin=FIGI,ISIN", "BBG000B9XRY4", ""},
        {"Symbol=SEDOL", "", "2046251"},
        {"Symbol=CUSIP", "", "037833100"},
        {"Symbol=PERMID", "", "4295905573"},
        {"Symbol=FDS_ID", "", "MH33D6-R"},
        {"Symbol=DESKCODE,ticker", "", "AP-1"},
        {"Isin=LEI,ISIN\nSymbol=LEI,fds_id", "US0378331005", "MH33D6-R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifiers);
        // Only [Identifiers] varies. [Markets] maps XNAS, which kDeskBridge leaves unknown, to
        // place 70 market 1, so the instrument's MIC resolves in every case.
        const BridgeConfig config =
            ParseClean("[Modules]\nTrader=All\n[Identifiers]\n" + c.identifiers + "\n[Markets]\nXNAS=70,1\n");
        const MappingResult result = MapInstrument(config, full);
        ASSERT_TRUE(result.request.has_value()) << result.reason;
        EXPECT_EQ(result.request->isin, c.isin);
        EXPECT_EQ(result.request->symbol, c.symbol);
        EXPECT_EQ(result.request->place, 70);
    }
}

TEST(MappingTest, WhatAFileWithoutDefaultsOrFxRefuses) {
    // Without [Defaults] and [FX], an ISIN with no market, a currency pair and the country FR are
    // refused. Each reason names the missing section or rule.
    const BridgeConfig config =
        ParseClean("[Modules]\nTrader=All\n[Identifiers]\nIsin=ISIN\nSymbol=ticker\n[Markets]\nXPAR=25,1\n");
    struct Case {
        Instrument instrument;
        Refusal refusal;
        std::string reason;
    };
    const Case cases[] = {
        {Equity({{"ISIN", "FR0000120271"}}), Refusal::NoMarket,
         "names no market (market.MIC or COUNTRY_ISOALPHA2) and [Defaults] sets no Place and Market"},
        {Equity({{"ticker", "EUR/USD"}}), Refusal::TickerWithoutMarket, "(or set [FX] for currency pairs)"},
        {Equity({{"ISIN", "FR0000120271"}}, "", "FR"), Refusal::UnknownMarket, "COUNTRY_ISOALPHA2 \"FR\""},
    };
    for (const Case& c : cases) {
        const MappingResult result = MapInstrument(config, c.instrument);
        EXPECT_FALSE(result.request.has_value());
        EXPECT_EQ(result.refusal, c.refusal) << result.reason;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    }
    // Without [Defaults], the texts a pilot carries beside the identifiers are empty and the code middle 0.
    const MappingResult plain = MapInstrument(config, Equity({{"ISIN", "FR0000120271"}}, "XPAR"));
    ASSERT_TRUE(plain.request.has_value()) << plain.reason;
    PilotArguments expected;
    expected.place = 25;
    expected.market = 1;
    expected.isin = "FR0000120271";
    EXPECT_EQ(*plain.request, expected);
}

TEST(MappingTest, IsinCheckDigits) {
    struct Case {
        const char* isin;
        bool valid;
    };
    // The first five pass their check digit, and US0378331006 differs from a valid one only in its
    // last digit. The rest fail on form: lower case, a digit where a country letter belongs, a
    // letter as the check digit, 13 characters, empty text, and a blank inside.
    const Case cases[] = {
        {"FR0000120271", true},  {"US0378331005", true},  {"DE0008469008", true}, {"GB0002634946", true},
        {"XS0000000017", true}, {"US0378331006", false}, {"us0378331005", false}, {"0S0378331005", false},
        {"US037833100A", false}, {"US03783310055", false}, {"", false},            {"FR00001202 1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidIsin(c.isin), c.valid) << c.isin;
}

TEST(MappingTest, DescribesTheCallOnOnePrintableLine) {
    // The symbol carries a quote, a backslash and a line break, so the description must escape all
    // three.
    PilotArguments a = Pilot(25, 1, "A\"B\\C\n", "FR0000120271");
    a.group = "G1";
    // Quote, backslash and newline come out as \x22, \x5C and \x0A, so the line stays printable
    // and each quoted text unambiguous. Fields appear in a fixed order, with unset ones shown as 0
    // or "".
    EXPECT_EQ(DescribePilot(a),
              "PilotQuodrix(place=25, codeMiddle=7, market=1, extraNumber=0, symbol=\"A\\x22B\\x5CC\\x0A\", "
              "extraCode=\"\", group=\"G1\", isin=\"FR0000120271\", currency=\"EUR\", creditClass=\"ACT\", "
              "underlying=\"\")");
}

}  // namespace
