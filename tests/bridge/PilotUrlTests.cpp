// qxpilot: links: the forms a browser or Excel hands over, percent-decoding, and every malformed link refused
// with its reason; then links through the mapping.
#include "bridge/PilotUrl.h"
#include "tests/bridge/BridgeFixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace qxbridge;
using namespace qxbridge::testing;

namespace {

// Each link must give an instrument of type fdc3.instrument, with its fields sorted into id,
// market and name.
TEST(PilotUrlTest, ReadsTheInstrumentOfALink) {
    struct Case {
        std::string url;
        TextMap id;
        TextMap market;
        std::string name;
    };
    // The scheme and action ignore case, and "//", a trailing slash and a fragment are dropped.
    // Known keys are case-insensitive and written in their canonical form: mic and country go to
    // market, other identifiers to id, and unknown keys such as deskCode are kept as written. "+"
    // decodes to a space but "%2B" to '+', empty fields between '&' are skipped, and an empty
    // value is kept.
    const Case cases[] = {
        {"qxpilot:pilot?isin=FR0000120271&mic=XPAR", {{"ISIN", "FR0000120271"}}, {{"MIC", "XPAR"}}, ""},
        {"QXPILOT://Pilot/?ISIN=FR0000120271#from-a-mail", {{"ISIN", "FR0000120271"}}, {}, ""},
        {"qxpilot://pilot?ticker=BRK%2fB&mic=XNYS&country=US", {{"ticker", "BRK/B"}},
         {{"MIC", "XNYS"}, {"COUNTRY_ISOALPHA2", "US"}}, ""},
        {"qxpilot:pilot?bbg=VOD+LN+Equity&ric=VOD.L&figi=BBG000BDTBL9&sedol=B16GWD5&cusip=92857W308&permid=1&"
         "fds_id=X-R",
         {{"BBG", "VOD LN Equity"}, {"RIC", "VOD.L"}, {"FIGI", "BBG000BDTBL9"}, {"SEDOL", "B16GWD5"},
          {"CUSIP", "92857W308"}, {"PERMID", "1"}, {"FDS_ID", "X-R"}},
         {},
         ""},
        {"qxpilot:pilot?&&isin=FR0000130809&name=Soci%C3%A9t%C3%A9%20G%C3%A9n%C3%A9rale&deskCode=SG%2B1&",
         {{"ISIN", "FR0000130809"}, {"deskCode", "SG+1"}}, {}, "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale"},
        {"qxpilot:pilot?ticker=", {{"ticker", ""}}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlParse parsed = ParsePilotUrl(c.url);
        ASSERT_TRUE(parsed.instrument.has_value()) << parsed.reason;
        EXPECT_EQ(parsed.instrument->type, "fdc3.instrument");
        EXPECT_EQ(parsed.instrument->id, c.id);
        EXPECT_EQ(parsed.instrument->market, c.market);
        EXPECT_EQ(parsed.instrument->name, c.name);
    }
}

TEST(PilotUrlTest, RefusesMalformedLinks) {
    // 41 fields of "kN=v&", one more than the 40 allowed.
    std::string manyFields = "qxpilot:pilot?";
    for (int i = 0; i < 41; ++i) manyFields += "k" + std::to_string(i) + "=v&";
    struct Case {
        std::string url;
        std::string reason;  // a part of the reason
    };
    // The length reason counts the 21 characters of "qxpilot:pilot?ticker=" plus 2100. "is%69n"
    // decodes to "isin", and "ISIN" after "isin" is also a duplicate, so duplicates are found
    // after decoding and without regard to case. A bad escape quotes the whole raw field.
    const Case cases[] = {
        {"https://example.com/?isin=FR0000120271", "not a qxpilot: link"},
        {"qxpilot", "not a qxpilot: link"},
        {"qxpilot:view?isin=FR0000120271", "unknown action \"view\""},
        {"qxpilot:?isin=FR0000120271", "unknown action \"\""},
        {"qxpilot:pilot", "carries no instrument"},
        {"qxpilot:pilot?", "carries no instrument"},
        {"qxpilot:pilot?&&", "carries no instrument"},
        {"qxpilot:pilot?isin", "field \"isin\" has no value"},
        {"qxpilot:pilot?=FR0000120271", "has an empty key"},
        {"qxpilot:pilot?isin=FR%zz00120271", "bad percent escape in field \"isin=FR%zz00120271\""},
        {"qxpilot:pilot?isin=FR%4", "bad percent escape"},
        {"qxpilot:pilot?isin=FR%", "bad percent escape"},
        {"qxpilot:pilot?is%Gin=FR", "bad percent escape"},
        {"qxpilot:pilot?name=Soci%E9t%E9", "field \"name\" is not valid UTF-8 once decoded"},
        {"qxpilot:pilot?ticker=AB%C3%28", "not valid UTF-8"},
        {"qxpilot:pilot?ticker=VOD%0D%0AINJECTED", "field \"ticker\" holds a control character"},
        {"qxpilot:pilot?ticker=VOD%00", "holds a control character"},
        {"qxpilot:pilot?isin%0A=x", "holds a control character"},
        {"qxpilot:pilot?isin=FR0000120271&ISIN=FR0000130809", "field \"ISIN\" is given twice"},
        {"qxpilot:pilot?mic=XPAR&mic=XPAR", "field \"mic\" is given twice"},
        {"qxpilot:pilot?isin=FR0000120271&is%69n=FR0000120271", "field \"isin\" is given twice"},
        {"qxpilot:pilot?ticker=" + std::string(2100, 'T'), "the link is 2121 characters long, more than 2048"},
        {manyFields, "more than 40 fields"},
    };
    for (const Case& c : cases) {
        // The trace is cut to 100 characters because two of the links run past 2000.
        SCOPED_TRACE(c.url.substr(0, 100));
        const UrlParse parsed = ParsePilotUrl(c.url);
        EXPECT_FALSE(parsed.instrument.has_value());
        EXPECT_NE(parsed.reason.find(c.reason), std::string::npos) << parsed.reason;
        // Reasons stay printable ASCII even when the link decodes to CR, LF or NUL.
        for (char ch : parsed.reason) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F);
    }
    // The longest link accepted.
    const std::string longest = "qxpilot:pilot?x=" + std::string(kMaxUrlText - 16, 'v');
    ASSERT_EQ(longest.size(), kMaxUrlText);
    EXPECT_TRUE(ParsePilotUrl(longest).instrument.has_value());
}

// An empty text decodes to an empty string, not nullopt. Hex digits may be either case, and "%25"
// yields a literal '%'. In "%%41" the first '%' is followed by "%4", which is not hex, so the
// whole text is refused.
TEST(PilotUrlTest, PercentDecoding) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"", std::string()},
        {"abc", std::string("abc")},
        {"a+b%20c", std::string("a b c")},
        {"%2B%2b%25", std::string("++%")},
        {"%41%7a", std::string("Az")},
        {"%C3%A9", std::string("\xC3\xA9")},
        {"%", std::nullopt},
        {"%1", std::nullopt},
        {"a%g1", std::nullopt},
        {"%%41", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.text;
}

// The links go through the desk fixture's mapping. A link can parse cleanly yet be refused by
// MapInstrument, as the empty ticker and the country that disagrees with the MIC are.
TEST(PilotUrlTest, LinksPilotThroughTheMapping) {
    const BridgeConfig config = ParseClean(kDeskBridge);
    struct Case {
        std::string url;
        std::string expected;  // DescribePilot, or "refused: <part of the reason>"
    };
    const Case cases[] = {
        {"qxpilot:pilot?isin=FR0000120271&mic=XPAR",
         "PilotQuodrix(place=25, codeMiddle=7, market=1, extraNumber=0, symbol=\"\", extraCode=\"\", group=\"\", "
         "isin=\"FR0000120271\", currency=\"EUR\", creditClass=\"ACT\", underlying=\"\")"},
        {"qxpilot:pilot?ticker=EUR%2FUSD",
         "PilotQuodrix(place=50, codeMiddle=7, market=3, extraNumber=0, symbol=\"EURUSD\", extraCode=\"\", "
         "group=\"\", isin=\"\", currency=\"EUR\", creditClass=\"ACT\", underlying=\"\")"},
        {"qxpilot:pilot?ticker=VOD", "refused: ticker \"VOD\" names a listing only with its market"},
        {"qxpilot:pilot?ticker=VOD&mic=XNYS", "refused: market MIC \"XNYS\" has no entry"},
        {"qxpilot:pilot?ticker=", "refused: no usable identifier"},
        {"qxpilot:pilot?isin=FR0000120271&country=DE&mic=XPAR", "refused: disagree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlParse parsed = ParsePilotUrl(c.url);
        ASSERT_TRUE(parsed.instrument.has_value()) << parsed.reason;
        const MappingResult result = MapInstrument(config, *parsed.instrument);
        // A refusal is rendered as "refused: " plus the mapping's reason, so both outcomes can be
        // compared as one string.
        const std::string got = result.request ? DescribePilot(*result.request) : "refused: " + result.reason;
        // rfind with position 0 is a starts-with test, and substr(9) drops the 9-character
        // "refused: " prefix to leave the piece of the reason to look for.
        if (c.expected.rfind("refused: ", 0) == 0) {
            EXPECT_EQ(got.rfind("refused: ", 0), 0u) << got;
            EXPECT_NE(got.find(c.expected.substr(9)), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

}  // namespace
