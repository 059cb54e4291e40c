// Which windows each intent moves: the [Intents] section read (a desk's own routes replace the defaults, every
// faulty line a problem on its line), the routes looked up, a link's intent=NAME read and planned, and the
// adapter's app directory record kept true to the default routes.
#include "bridge/BridgeConfig.h"
#include "bridge/IntentRoutes.h"
#include "bridge/PilotUrl.h"
#include "bridge/links/UrlLinks.h"
#include "daemon/piloting/WindowKind.h"
#include "tests/bridge/BridgeFixtures.h"
#include "tests/support/TestSupport.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qxbridge;
using namespace qxbridge::testing;

namespace {

// Builds a failure message that lists every problem as "line: reason", one per line, so a failed
// expectation shows all problems and not just the first.
std::string Describe(const std::vector<ConfigProblem>& problems) {
    std::string out;
    for (const ConfigProblem& p : problems) out += std::to_string(p.line) + ": " + p.reason + "\n";
    return out;
}

// "Name=Kinds; ..." of routes, for one comparison per case.
std::string Routes(const std::vector<IntentRoute>& routes) {
    // The first route has no separator before it, because `out` is still empty at that point. For
    // example, routes ViewChart→Chart and ViewNews→News give "ViewChart=Chart; ViewNews=News".
    std::string out;
    for (const IntentRoute& r : routes) out += (out.empty() ? "" : "; ") + r.intent + "=" + WindowKindsText(r.windows);
    return out;
}

int DeskLines() {
    int lines = 0;
    for (const char* c = kDeskBridge; *c; ++c) lines += *c == '\n';
    return lines;
}

// With no [Intents] section the parser marks the routes as not read from the file and uses the
// defaults, in this exact order.
TEST(IntentRouteTest, WithoutASectionTheDefaultsRoute) {
    const ConfigParse parsed = ParseBridgeConfig(kDeskBridge);
    ASSERT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    EXPECT_FALSE(parsed.config.intentsFromFile);
    EXPECT_EQ(Routes(parsed.config.intents),
              "ViewQuote=Vista,FullQuote; ViewChart=Chart; ViewNews=News; ViewInstrument=All; "
              "qxpilot.ViewOrderBook=OrderBook; qxpilot.ViewTimeAndSales=TimeSales");
}

// A section replaces the defaults whole: what it does not name is not handled.
TEST(IntentRouteTest, ASectionReplacesTheDefaults) {
    // `routes` is the expected Routes() text after parsing, and `followChannel` is the expected
    // [Adapter] value.
    struct Case {
        std::string section;
        std::string routes;
        bool followChannel;
    };
    const Case cases[] = {
        {"[Intents]\nViewChart=Chart\n", "ViewChart=Chart", false},
        // Kinds in any letter case and order, blanks around them; written back in the terminal's order.
        {"[intents]\n; the desk's own\n ViewChart = chart \nmyDesk.View_Risk-2=News, vista ,FULLQUOTE\n"
         "ViewInstrument=all\n",
         "ViewChart=Chart; myDesk.View_Risk-2=Vista,FullQuote,News; ViewInstrument=All", false},
        // A desk that only follows the channel may handle no intent at all.
        {"[Adapter]\nFollowChannel=yes\n[Intents]\n", "", true},
    };
    // Each section is appended after kDeskBridge, so the desk's other sections are always present.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        const ConfigParse parsed = ParseBridgeConfig(std::string(kDeskBridge) + c.section);
        EXPECT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
        EXPECT_TRUE(parsed.config.intentsFromFile);
        EXPECT_EQ(parsed.config.followChannel, c.followChannel);
        EXPECT_EQ(Routes(parsed.config.intents), c.routes);
        // ViewQuote is a default route, and none of the sections maps it. A lookup failing here
        // proves the section replaced the defaults instead of merging with them.
        EXPECT_FALSE(WindowsForIntent(parsed.config.intents, "ViewQuote")) << "a default the section leaves out";
    }
}

// The parse keeps going past a faulty line. The first problem carries the line and reason, and the
// routes list holds only the lines that parsed.
TEST(IntentRouteTest, EachFaultyLineIsAProblemOnItsLineAndRoutesNothing) {
    std::string many = "[Intents]\n";
    for (int i = 0; i < 33; ++i) many += "desk.View" + std::to_string(i) + "=Chart\n";
    struct Case {
        std::string section;   // after kDeskBridge
        int line;              // of the problem within `section` (1: its first line), 0 for the whole file
        std::string reason;    // a part of it
        std::string routes;    // what is routed all the same
    };
    const Case cases[] = {
        {"[Intents]\nViewChart=Hologram\n", 2, "intent \"ViewChart\": unknown window kind \"Hologram\"", ""},
        {"[Intents]\nViewChart=\n", 2, "intent \"ViewChart\": no window kind", ""},
        {"[Intents]\nViewChart= , \n", 2, "empty window kind", ""},
        {"[Intents]\nViewChart=Chart,,News\n", 2, "empty window kind in the list", ""},
        {"[Intents]\nViewChart=Chart,\n", 2, "empty window kind in the list", ""},
        {"[Intents]\nViewChart=Chart,chart\n", 2, "window kind \"chart\" named twice", ""},
        {"[Intents]\nViewInstrument=All,Chart\n", 2, "All names every window kind: write it alone", ""},
        {"[Intents]\nViewChart=Chart\nView Chart=News\n", 3, "\"View Chart\" is not an intent name", "ViewChart=Chart"},
        {"[Intents]\n1View=News\n", 2, "\"1View\" is not an intent name", ""},
        {"[Intents]\nView<b>=News\n", 2, "is not an intent name", ""},
        {"[Intents]\n" + std::string(65, 'V') + "=News\n", 2, "is not an intent name", ""},
        {"[Intents]\nViewChart=Chart\nviewchart=News\n", 3, "duplicate key \"viewchart\" in [Intents]",
         "ViewChart=Chart"},
        {"[Intents]\nViewNews=News\x07\n", 2, "control character", ""},
        {many, 34, "[Intents] maps more than 32 intents: \"desk.View32\" ignored", ""},
        {"[Intents]\n", 0, "[Intents] maps no intent and [Adapter] FollowChannel is no", ""},
        {"[Intents]\nViewChart=Hologram\n[Adapter]\nFollowChannel=no\n", 2, "unknown window kind", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section.substr(0, 80));
        const ConfigParse parsed = ParseBridgeConfig(std::string(kDeskBridge) + c.section);
        ASSERT_FALSE(parsed.problems.empty());
        const ConfigProblem& first = parsed.problems.front();
        // A line of 0 means the problem concerns the whole file, so it is not shifted by the
        // desk's lines.
        EXPECT_EQ(first.line, c.line == 0 ? 0 : DeskLines() + c.line) << Describe(parsed.problems);
        EXPECT_NE(first.reason.find(c.reason), std::string::npos) << first.reason;
        // Every reason must be printable ASCII. This holds even for the input containing \x07, so
        // a control character in the input never reaches the message raw.
        for (char ch : first.reason) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << first.reason;
        // The section still replaces the defaults: a faulty line never brings them back.
        EXPECT_TRUE(parsed.config.intentsFromFile);
        // The 32 routes kept from `many` are too long to spell out in the table; they are checked
        // by count below instead.
        if (c.section != many) {
            EXPECT_EQ(Routes(parsed.config.intents), c.routes);
        }
    }
    const ConfigParse tooMany = ParseBridgeConfig(std::string(kDeskBridge) + many);
    // The first kMaxIntents lines are kept, and only the overflowing one is dropped.
    EXPECT_EQ(tooMany.config.intents.size(), kMaxIntents);
    // Only one problem is reported: the single line past the limit, not one per route.
    EXPECT_EQ(tooMany.problems.size(), 1u) << Describe(tooMany.problems);
}

// A route's kinds are the kinds the daemon registers: the two lists never drift apart.
TEST(IntentRouteTest, KindNamesAreTheDaemons) {
    // A mix of accepted and refused spellings. The two parsers must agree on each one, so both
    // accept "All" in any case, and both refuse "None", "Charts", "Full Quote" and numbers.
    const char* names[] = {"Vista", "vista", "FullQuote", "FULLQUOTE", "OrderBook", "TimeSales", "News", "Chart",
                           "All",   "all",   "Charts",    "Hologram",  "Full Quote", "None",     "0",    "-1"};
    for (const char* name : names) {
        std::string problem;
        EXPECT_EQ(ParseWindowKinds(name, problem).has_value(), WindowKindFromName(name) != WindowKind::None)
            << '"' << name << "\": " << problem;
    }
    // Each kind its own bit, in the daemon's order of kind codes.
    const std::pair<const char*, WindowKind> kinds[] = {{"Vista", WindowKind::Vista},     {"FullQuote", WindowKind::FullQuote},
                                                        {"OrderBook", WindowKind::OrderBook}, {"TimeSales", WindowKind::TimeSales},
                                                        {"News", WindowKind::News},       {"Chart", WindowKind::Chart}};
    for (const auto& [name, kind] : kinds) {
        std::string problem;
        // A kind with daemon code k is bit k-1, so the kind with code 1 is the lowest bit.
        EXPECT_EQ(*ParseWindowKinds(name, problem), 1u << (static_cast<int>(kind) - 1)) << name;
        // Each single kind's text round-trips to its canonical name.
        EXPECT_EQ(WindowKindsText(*ParseWindowKinds(name, problem)), name);
    }
    std::string problem;
    // When all six kinds are set, the text collapses to "All" rather than listing them.
    EXPECT_EQ(WindowKindsText(*ParseWindowKinds("Vista,FullQuote,OrderBook,TimeSales,News,Chart", problem)), "All");
    // The empty mask has empty text.
    EXPECT_EQ(WindowKindsText(kNoWindows), "");
}

TEST(IntentRouteTest, LookupIgnoresLetterCaseAndARefusalNamesWhatIsRouted) {
    // Intent lookups are case-insensitive but do not trim: a trailing blank fails, as do an
    // unknown intent and an empty route list.
    const std::vector<IntentRoute>& defaults = DefaultIntentRoutes();
    EXPECT_EQ(WindowKindsText(*WindowsForIntent(defaults, "ViewChart")), "Chart");
    EXPECT_EQ(WindowKindsText(*WindowsForIntent(defaults, "viewchart")), "Chart");
    EXPECT_EQ(WindowKindsText(*WindowsForIntent(defaults, "QXPILOT.VIEWORDERBOOK")), "OrderBook");
    EXPECT_FALSE(WindowsForIntent(defaults, "ViewChart "));
    EXPECT_FALSE(WindowsForIntent(defaults, "StartCall"));
    EXPECT_FALSE(WindowsForIntent({}, "ViewChart"));
    // With false (no section in the file), the refusal lists the default intents in route order.
    EXPECT_EQ(UnroutedIntentReason(defaults, "StartCall", false),
              "intent \"StartCall\" is not one this bridge handles (the default intents are ViewQuote, ViewChart, "
              "ViewNews, ViewInstrument, qxpilot.ViewOrderBook, qxpilot.ViewTimeAndSales)");
    // With true, the refusal lists what the file's section maps instead of the defaults.
    EXPECT_EQ(UnroutedIntentReason({{"ViewChart", 0x20}}, "ViewQuote", true),
              "intent \"ViewQuote\" is not one this bridge handles (its [Intents] section maps ViewChart)");
    // A newline in the requested name is escaped as \x0A, and an empty section is described as
    // mapping "none".
    EXPECT_EQ(UnroutedIntentReason({}, "View\nQuote", true),
              "intent \"View\\x0AQuote\" is not one this bridge handles (its [Intents] section maps none)");
}

TEST(IntentRouteTest, ALinksIntentIsReadApartFromTheInstrument) {
    struct Case {
        std::string url;
        std::optional<std::string> intent;  // none: no intent
        std::string reason;                 // a part of the refusal; empty when the link is well formed
        TextMap id;
    };
    // The cases show how the query is read. Field names ignore letter case. Percent escapes and
    // '+' are decoded before the name is checked, so "View%43hart" becomes ViewChart and
    // "View+Chart" becomes "View Chart". A field given twice in different cases is refused. An
    // intent alone, with no instrument, is refused.
    const Case cases[] = {
        {"qxpilot:pilot?isin=FR0000120271&intent=ViewChart", "ViewChart", "", {{"ISIN", "FR0000120271"}}},
        {"qxpilot://pilot/?INTENT=qxpilot.ViewOrderBook&isin=FR0000120271", "qxpilot.ViewOrderBook", "",
         {{"ISIN", "FR0000120271"}}},
        {"qxpilot:pilot?isin=FR0000120271", std::nullopt, "", {{"ISIN", "FR0000120271"}}},
        {"qxpilot:pilot?intent=View%43hart&ticker=VOD&mic=XLON", "ViewChart", "", {{"ticker", "VOD"}}},
        {"qxpilot:pilot?intent=ViewChart", std::nullopt, "carries no instrument", {}},
        {"qxpilot:pilot?isin=FR0000120271&intent=", std::nullopt, "intent \"\" is not an intent name", {}},
        {"qxpilot:pilot?isin=FR0000120271&intent=View+Chart", std::nullopt, "\"View Chart\" is not an intent name", {}},
        {"qxpilot:pilot?isin=FR0000120271&intent=View%0AChart", std::nullopt, "control character", {}},
        {"qxpilot:pilot?isin=FR0000120271&intent=ViewChart&Intent=ViewQuote", std::nullopt,
         "field \"Intent\" is given twice", {}},
        {"qxpilot:pilot?isin=FR0000120271&intent=" + std::string(65, 'V'), std::nullopt, "is not an intent name", {}},
    };
    // A case with a reason expects a refusal with no instrument. Any other case must yield an
    // instrument, and `intent` must equal the expected value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlParse parsed = ParsePilotUrl(c.url);
        if (!c.reason.empty()) {
            EXPECT_FALSE(parsed.instrument);
            EXPECT_NE(parsed.reason.find(c.reason), std::string::npos) << parsed.reason;
            continue;
        }
        ASSERT_TRUE(parsed.instrument) << parsed.reason;
        EXPECT_EQ(parsed.intent, c.intent);
        // The intent field must not appear among the instrument's identifying fields.
        EXPECT_EQ(parsed.instrument->id, c.id) << "intent is no id of the instrument";
    }
}

TEST(IntentRouteTest, ALinkMovesTheWindowsItsIntentIsRoutedTo) {
    const ConfigParse defaults = ParseBridgeConfig(kDeskBridge);
    // The desk's own section maps only ViewChart, to two kinds.
    const ConfigParse own = ParseBridgeConfig(std::string(kDeskBridge) + "[Intents]\nViewChart=Chart,News\n");
    struct Case {
        const ConfigParse* config;
        std::string url;
        qxurl::LinkOutcome outcome;
        std::string windows;  // for Pilot
        std::string name;     // for a refusal
        std::string reason;
    };
    const std::string paris = "qxpilot:pilot?isin=FR0000120271&mic=XPAR";
    // A link without an intent moves every window under either config, even the one whose section
    // maps only ViewChart. An intent that is well formed but not routed is refused as
    // "unknown-intent". A malformed intent is refused as "bad-link". A routed intent with an
    // unmappable instrument is refused by the mapping instead.
    const Case cases[] = {
        {&defaults, paris, qxurl::LinkOutcome::Pilot, "All", "", ""},
        {&defaults, paris + "&intent=ViewChart", qxurl::LinkOutcome::Pilot, "Chart", "", ""},
        {&defaults, paris + "&intent=ViewQuote", qxurl::LinkOutcome::Pilot, "Vista,FullQuote", "", ""},
        {&defaults, paris + "&intent=ViewInstrument", qxurl::LinkOutcome::Pilot, "All", "", ""},
        {&own, paris + "&intent=viewchart", qxurl::LinkOutcome::Pilot, "News,Chart", "", ""},
        {&own, paris, qxurl::LinkOutcome::Pilot, "All", "", ""},
        {&own, paris + "&intent=ViewQuote", qxurl::LinkOutcome::BadLink, "", "unknown-intent",
         "intent \"ViewQuote\" is not one this bridge handles (its [Intents] section maps ViewChart)"},
        {&defaults, paris + "&intent=StartCall", qxurl::LinkOutcome::BadLink, "", "unknown-intent",
         "(the default intents are ViewQuote"},
        {&defaults, paris + "&intent=View+Chart", qxurl::LinkOutcome::BadLink, "", "bad-link", "not an intent name"},
        // The intent is routed, the instrument is not: the mapping's refusal.
        {&defaults, "qxpilot:pilot?ticker=TTE&intent=ViewChart", qxurl::LinkOutcome::Unmapped, "",
         "ticker-without-market", "names a listing only with its market"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The same plan carries either a pilot request with its windows, or a refusal's name and
        // reason.
        const qxurl::LinkPlan plan = qxurl::PlanLink(*c.config, c.url);
        EXPECT_EQ(plan.outcome, c.outcome) << plan.reason;
        if (c.outcome == qxurl::LinkOutcome::Pilot) {
            ASSERT_TRUE(plan.pilot);
            EXPECT_EQ(plan.pilot->isin, "FR0000120271");
            EXPECT_EQ(WindowKindsText(plan.windows), c.windows);
        } else {
            EXPECT_FALSE(plan.pilot);
            EXPECT_EQ(plan.name, c.name);
            EXPECT_NE(plan.reason.find(c.reason), std::string::npos) << plan.reason;
        }
    }
}

// The shipped app directory record declares what a bridge without [Intents] handles, no more and no less.
TEST(IntentRouteTest, TheAppDirectoryRecordListensForTheDefaultIntents) {
    // Reads the example record shipped beside the binaries.
    const std::string text = qxtest::ReadFileText(qxtest::BinPath("examples\\qxpilot-adapter.appd.json"));
    ASSERT_FALSE(text.empty());
    const boost::json::value record = boost::json::parse(text);
    std::vector<std::string> declared;
    // Keys are collected in the order the object stores them, which follows the file. The vector
    // comparison below therefore also checks that the record lists the intents in route order.
    for (const auto& entry : record.at("interop").at("intents").at("listensFor").as_object())
        declared.emplace_back(entry.key());
    EXPECT_EQ(declared, IntentNames(DefaultIntentRoutes()));
}

}  // namespace
