// The listener's JSON: pilot bodies read (well formed, malformed, hostile), answers and the page's settings
// written.
#include "bridge/AdapterPage.h"
#include "bridge/PilotJson.h"

#include <gtest/gtest.h>

#include <string>

namespace qxbridge {
namespace {

// Builds a body that is valid JSON except for its depth: "x" holds depth empty arrays nested
// inside each other. With depth 40, counting the outer object and the context, the deepest array
// sits 42 levels down, which is above the 32 the "deep" case expects to be refused.
std::string Nested(int depth) {
    std::string text = "{\"intent\":\"ViewQuote\",\"context\":{\"type\":\"fdc3.instrument\",\"id\":{\"ISIN\":"
                       "\"FR0000120271\"},\"x\":";
    for (int i = 0; i < depth; ++i) text += "[";
    for (int i = 0; i < depth; ++i) text += "]";
    return text + "}}";
}

TEST(PilotJsonTest, ABodyBecomesIntentChannelAndInstrument) {
    const BodyParse p = ParsePilotBody(
        R"({"intent":"ViewQuote","channel":"fdc3.channel.1","context":{"type":"fdc3.instrument","name":"Soci\u00e9t\u00e9 G\u00e9n\u00e9rale",)"
        R"("id":{"ISIN":"FR0000130809","ticker":"GLE"},"market":{"MIC":"XPAR","name":"Euronext Paris"},"extra":[1,{"a":null}]}})");
    ASSERT_TRUE(p.body) << p.reason;
    EXPECT_EQ(p.body->intent, "ViewQuote");
    EXPECT_EQ(p.body->channel, "fdc3.channel.1");
    EXPECT_EQ(p.body->instrument.type, "fdc3.instrument");
    EXPECT_EQ(p.body->instrument.name, "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale");
    // id and market are compared as whole TextMaps, so each must hold exactly the keys it was
    // given and nothing from name or extra.
    EXPECT_EQ(p.body->instrument.id, (TextMap{{"ISIN", "FR0000130809"}, {"ticker", "GLE"}}));
    EXPECT_EQ(p.body->instrument.market, (TextMap{{"MIC", "XPAR"}, {"name", "Euronext Paris"}}));

    // An explicit null intent and a missing channel both leave their optionals empty, and an empty
    // id object is still accepted.
    const BodyParse broadcast = ParsePilotBody(R"({"intent":null,"context":{"type":"fdc3.instrument","id":{}}})");
    ASSERT_TRUE(broadcast.body) << broadcast.reason;
    EXPECT_FALSE(broadcast.body->intent);
    EXPECT_FALSE(broadcast.body->channel);
    // Every intent name in the default routes must pass the body's intent-name check, so a route
    // named in a way the parser refuses fails here.
    for (const std::string& intent : IntentNames(DefaultIntentRoutes())) {
        EXPECT_TRUE(ParsePilotBody("{\"intent\":\"" + intent + "\",\"context\":{\"type\":\"fdc3.instrument\"}}").body)
            << intent;
    }
}

// Each case gives the status the body earns and a piece of its reason.
TEST(PilotJsonTest, MalformedAndHostileBodiesAreRefusedWithTheirStatus) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* reasonHas;
    };
    // 400 covers text that is not one JSON document or not valid UTF-8. 413 covers a body over
    // 16384 bytes, here 17000 'a' plus the frame. 422 covers valid JSON whose shape or values are
    // wrong.
    const Case kCases[] = {
        {"empty", "", 400, "not JSON"},
        {"not JSON", "intent=ViewQuote", 400, "not JSON"},
        {"cut", R"({"intent":"ViewQuote","context":{"type")", 400, "not JSON"},
        {"trailing comma", R"({"context":{"type":"fdc3.instrument"},})", 400, "not JSON"},
        {"comment", R"({/*x*/"context":{"type":"fdc3.instrument"}})", 400, "not JSON"},
        {"two documents", R"({"context":{}} {"context":{}})", 400, "not JSON"},
        {"invalid UTF-8", "{\"context\":{\"type\":\"fdc3.instrument\",\"name\":\"\xC3\x28\"}}", 400, "UTF-8"},
        {"overlong UTF-8", "{\"context\":{\"type\":\"fdc3.instrument\",\"name\":\"\xC0\xAF\"}}", 400, "UTF-8"},
        {"lone surrogate escape", R"({"context":{"type":"fdc3.instrument","name":"\ud800"}})", 400, "not JSON"},
        {"deep", Nested(40), 400, "nested more than 32"},
        {"too large", "{\"context\":{\"type\":\"fdc3.instrument\",\"name\":\"" + std::string(17000, 'a') + "\"}}", 413,
         "16384"},
        {"array", "[1,2]", 422, "JSON object"},
        {"no context", R"({"intent":"ViewQuote"})", 422, "no \"context\""},
        {"context not an object", R"({"context":"FR0000120271"})", 422, "no \"context\""},
        {"no type", R"({"context":{"id":{"ISIN":"FR0000120271"}}})", 422, "no type"},
        // Whether an intent is handled is the routes' business; one that is no intent name is refused here.
        {"intent that is no intent name", R"({"intent":"View Quote<b>","context":{"type":"fdc3.instrument"}})", 422,
         "not an intent name"},
        {"empty intent", R"({"intent":"","context":{"type":"fdc3.instrument"}})", 422, "not an intent name"},
        {"intent not a text", R"({"intent":1,"context":{"type":"fdc3.instrument"}})", 422, "intent"},
        {"intent too long", "{\"intent\":\"" + std::string(100, 'V') + "\",\"context\":{}}", 422, "longer"},
        {"id a list", R"({"context":{"type":"fdc3.instrument","id":["FR0000120271"]}})", 422, "context.id"},
        {"id a number", R"({"context":{"type":"fdc3.instrument","id":{"SEDOL":123456}}})", 422, "must be a text"},
        {"market not an object", R"({"context":{"type":"fdc3.instrument","market":"XPAR"}})", 422, "context.market"},
        {"duplicate id key",
         R"({"context":{"type":"fdc3.instrument","id":{"ISIN":"FR0000120271","ISIN":"DE0007164600"}}})", 422,
         "given twice"},
        // The keys of an object are still its own after a nested object inside it has closed.
        {"duplicate key after a nested object closed",
         R"({"context":{"type":"fdc3.instrument","id":{"ISIN":"FR0000120271"},"id":{"ISIN":"DE0007164600"}}})", 422,
         "the key \"id\" is given twice"},
        {"duplicate top key after the context closed",
         R"({"context":{"type":"fdc3.instrument","id":{"ISIN":"FR0000120271"}},"context":{"type":"x"}})", 422,
         "the key \"context\" is given twice"},
        {"duplicate top key", R"({"intent":"ViewQuote","intent":"ViewChart","context":{"type":"x"}})", 422,
         "given twice"},
        {"control character in channel", "{\"channel\":\"a\\u0007b\",\"context\":{\"type\":\"fdc3.instrument\"}}", 422,
         "channel"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BodyParse p = ParsePilotBody(c.body);
        EXPECT_FALSE(p.body);
        EXPECT_EQ(p.status, c.status);
        // reasonHas is matched as a substring, so the wording around it may change without
        // breaking a case.
        EXPECT_NE(p.reason.find(c.reasonHas), std::string::npos) << p.reason;
        // Every reason must be printable ASCII, including for the cases whose body carries control
        // or non-ASCII bytes.
        for (char ch : p.reason) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << p.reason;
    }
    // Keys given twice in two different objects are two keys.
    EXPECT_TRUE(ParsePilotBody(R"({"context":{"type":"fdc3.instrument","id":{"ISIN":"A"},"market":{"ISIN":"B"}}})").body);
}

// SentAnswer writes a missing intent as JSON null and escapes quotes inside the request text.
TEST(PilotJsonTest, AnswersAreJsonWhateverTheyCarry) {
    EXPECT_EQ(SentAnswer(0, std::string("ViewQuote"), kAllWindows, "PilotQuodrix(place=25)"),
              R"j({"result":"sent","code":0,"intent":"ViewQuote","windows":["All"],"request":"PilotQuodrix(place=25)"})j");
    EXPECT_EQ(SentAnswer(0, std::nullopt, kAllWindows, "P(\"x\")"),
              R"j({"result":"sent","code":0,"intent":null,"windows":["All"],"request":"P(\"x\")"})j");
    // The kinds targeted, in the terminal's order, whatever order the route was written in.
    EXPECT_EQ(SentAnswer(0, std::string("ViewQuote"), *WindowsForIntent(DefaultIntentRoutes(), "ViewQuote"), "P"),
              R"j({"result":"sent","code":0,"intent":"ViewQuote","windows":["Vista","FullQuote"],"request":"P"})j");
    // ParseWindowKinds trims spaces and ignores case, and the answer lists kinds in the terminal's
    // order. So "chart, news ,vista" comes out as Vista, News, Chart, and problem is only filled
    // on failure.
    std::string problem;
    EXPECT_EQ(SentAnswer(0, std::string("Desk"), *ParseWindowKinds("chart, news ,vista", problem), "P"),
              R"j({"result":"sent","code":0,"intent":"Desk","windows":["Vista","News","Chart"],"request":"P"})j");
    // The reason is escaped as JSON, quotes and newline included, and "refusal" appears only when
    // a second argument is given.
    EXPECT_EQ(RefusedAnswer("wrong \"token\"\n"), R"j({"result":"refused","reason":"wrong \"token\"\n"})j");
    EXPECT_EQ(RefusedAnswer("no market", "ticker-without-market"),
              R"j({"result":"refused","reason":"no market","refusal":"ticker-without-market"})j");
}

TEST(AdapterPageTest, SettingsAreWrittenOnceAndCannotCloseTheScript) {
    AdapterSettings settings{"abc123", true, {"ViewQuote", "qxpilot.ViewOrderBook"}, "1.0.0</script><b>"};
    const std::string json = AdapterSettingsJson(settings);
    EXPECT_EQ(json, "{\"token\":\"abc123\",\"followChannel\":true,\"intents\":[\"ViewQuote\",\"qxpilot.ViewOrderBook\"],"
                    "\"version\":\"1.0.0\\u003c/script\\u003e\\u003cb\\u003e\"}");
    const std::string page = "<script id=\"qxpilot-settings\" type=\"application/json\">__QXPILOT_SETTINGS__</script>";
    const std::optional<std::string> served = InjectSettings(page, json);
    ASSERT_TRUE(served);
    EXPECT_EQ(*served, "<script id=\"qxpilot-settings\" type=\"application/json\">" + json + "</script>");
    // The only "</script>" left is the page's own closing tag, 9 characters from the end.
    EXPECT_EQ(served->find("</script>"), served->size() - 9);

    // Injection succeeds only when the placeholder appears exactly once; none or two give nullopt.
    EXPECT_FALSE(InjectSettings("<html>no placeholder</html>", json));
    EXPECT_FALSE(InjectSettings("__QXPILOT_SETTINGS__ __QXPILOT_SETTINGS__", json));
}

}  // namespace
}  // namespace qxbridge
