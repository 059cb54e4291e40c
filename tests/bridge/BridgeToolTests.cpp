// qxpilot check-bridge and bridge-dry-run run as a desk's support runs them (qxpilot.exe, its exit status and
// output), and the shipped bridge.ini checked and mapped unchanged, its pilots resolved by the shipped desk.dat.
#include "tests/bridge/BridgeFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace qxtest;

namespace {

// Arguments follow "qxpilot" on its command line; the output is a regex, and several patterns
// start with ^ to pin their text to the start of the output.
struct Case {
    std::string arguments;
    DWORD exitCode;
    std::string output;  // regex
};

// Each run uses workingDir, so bare names such as desk.ini resolve against the temporary folder.
// ASSERT_TRUE returns from RunCases, so a run that did not finish ends the remaining cases too.
void RunCases(const std::vector<Case>& cases, const std::string& workingDir) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult result = RunQxpilot(c.arguments, workingDir);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE(MatchesPattern(result.output, c.output)) << result.output;
    }
}

TEST(BridgeToolTest, CheckBridgeListsProblemsByLine) {
    TempDir dir;
    // The summary below counts this file: 2 modules, 4 MIC rules (XPAR, XETR, XMIL, XLON), 2
    // country rules (FR, DE).
    WriteFileText(dir.file("desk.ini"), qxbridge::testing::kDeskBridge);
    WriteFileText(dir.file("faulty.ini"),
                  "[Modules]\r\nTrader=Vista,Hologram\r\n[Identifiers]\r\nSymbol=ticker\r\n[Markets]\r\nXPAR=25\r\n");
    // Empty: only the two whole-file problems, printed without a line number.
    WriteFileText(dir.file("empty.ini"), "");
    // Origins: plain http from another host is a problem; one of this machine is noted.
    WriteFileText(dir.file("http.ini"), std::string(qxbridge::testing::kDeskBridge) +
                                            "[Listener]\r\nAllowedOrigins=http://desk.example.com\r\n");
    WriteFileText(dir.file("local.ini"), std::string(qxbridge::testing::kDeskBridge) +
                                             "[Listener]\r\nAllowedOrigins=https://agent.example.com "
                                             "http://127.0.0.1:8123\r\n");
    // The desk text plus 1,100,000 ';' passes 1048576 bytes, so the file is refused before
    // reading, although the extra text is one comment line.
    WriteFileText(dir.file("huge.ini"), std::string(qxbridge::testing::kDeskBridge) + std::string(1100000, ';'));
    // Exit status: 0 with no problem or for --help, 1 with problems or an unreadable file, 2 for a
    // usage error.
    RunCases({
                 {"check-bridge desk.ini", 0,
                  "^desk\\.ini: no problem\\r?\\n  modules: 2; MIC rules: 4; country rules: 2; currency pairs: \\[FX\\]; "
                  "default market: \\[Defaults\\]\\r?\\n  isin from: ISIN; symbol from: ticker, RIC, BBG"},
                 {"check-bridge faulty.ini", 1,
                  "faulty\\.ini:2: module \"Trader\": unknown window kind \"Hologram\"[\\s\\S]*"
                  "faulty\\.ini:6: \"XPAR\" must be PLACE,MARKET[\\s\\S]*2 problem\\(s\\) in faulty\\.ini"},
                 {"check-bridge empty.ini", 1,
                  "empty\\.ini: \\[Identifiers\\] names no identifier key[\\s\\S]*"
                  "empty\\.ini: \\[Modules\\] registers no module"},
                 {"check-bridge huge.ini", 1, "^huge\\.ini: the file is larger than 1048576 bytes: not read"},
                 {"check-bridge http.ini", 1,
                  "^http\\.ini:\\d+: AllowedOrigins: \"http://desk\\.example\\.com\" is plain http: anyone on the "
                  "network path could put script in its pages and pilot"},
                 {"check-bridge local.ini", 0,
                  "^local\\.ini: no problem[\\s\\S]*\\n  note: AllowedOrigins http://127\\.0\\.0\\.1:8123 is on this "
                  "machine: trusted only while it has a single desktop session"},
                 {"check-bridge missing.ini", 1, "qxpilot check-bridge: cannot read missing\\.ini"},
                 {"check-bridge", 2, "usage: qxpilot check-bridge FILE"},
                 {"check-bridge a.ini b.ini", 2, "usage: qxpilot check-bridge FILE"},
                 {"check-bridge --help", 0, "usage: qxpilot check-bridge FILE[\\s\\S]*Exit status"},
             },
             dir.path());
}

TEST(BridgeToolTest, DryRunPrintsTheCallOrTheRefusal) {
    TempDir dir;
    WriteFileText(dir.file("desk.ini"), qxbridge::testing::kDeskBridge);
    WriteFileText(dir.file("faulty.ini"), std::string(qxbridge::testing::kDeskBridge) + "[Markets]\nXNYS=oops\n");
    // Place 25 and market 1 come from the XPAR rule; codeMiddle 7, EUR and ACT come from
    // [Defaults]; the group stays empty because kDeskBridge sets none.
    const std::string paris =
        "PilotQuodrix\\(place=25, codeMiddle=7, market=1, extraNumber=0, symbol=\"\", extraCode=\"\", group=\"\", "
        "isin=\"FR0000120271\", currency=\"EUR\", creditClass=\"ACT\", underlying=\"\"\\)";
    std::vector<Case> cases = {
        {"bridge-dry-run --config desk.ini --url \"qxpilot:pilot?isin=FR0000120271&mic=XPAR\"", 0,
         "^" + paris + "\\r?\\n  isin from id ISIN\\r?\\n  place and market from MIC XPAR"},
        {"bridge-dry-run --config desk.ini --isin FR0000120271 --mic XPAR", 0, "^" + paris},
        {"bridge-dry-run --config desk.ini --ticker EUR/USD", 0,
         "place=50, codeMiddle=7, market=3, extraNumber=0, symbol=\"EURUSD\"[\\s\\S]*from \\[FX\\]"},
        {"bridge-dry-run --config desk.ini --id deskCode=X1 --ric VOD.L --country DE", 0,
         "place=30, codeMiddle=7, market=1, extraNumber=0, symbol=\"VOD.L\"[\\s\\S]*from country DE"},
        {"bridge-dry-run --config desk.ini --ticker TTE", 1,
         "^refused \\(ticker-without-market\\): ticker \"TTE\" names a listing only with its market"},
        {"bridge-dry-run --config desk.ini --isin FR0000120271 --id isin=FR0000130809 --mic XPAR", 1,
         "refused \\(conflicting-identifiers\\): id \"ISIN\" is given twice"},
        {"bridge-dry-run --config desk.ini --isin FR0000120271 --mic XNYS", 1,
         "refused \\(unknown-market\\): market MIC \"XNYS\" has no entry in \\[Markets\\]"},
        {"bridge-dry-run --config desk.ini --isin FR0000120271 --type fdc3.contact", 1,
         "refused \\(not-an-instrument\\)"},
        {"bridge-dry-run --config desk.ini --figi BBG000B9XRY4", 1, "refused \\(no-identifier\\)"},
        {"bridge-dry-run --config desk.ini --url \"qxpilot:pilot?isin=FR%zz\"", 1,
         "^refused \\(bad-link\\): bad percent escape"},
        {"bridge-dry-run --config desk.ini --url \"qxpilot:pilot?isin=A&ISIN=B\"", 1,
         "refused \\(bad-link\\): field \"ISIN\" is given twice"},
        {"bridge-dry-run --config desk.ini --url \"qxpilot:pilot?ticker=" + std::string(3000, 'T') + "\"", 1,
         "^refused \\(bad-link\\): the link is 3021 characters long, more than 2048"},
        // A faulty file: its problems on the error stream, then the mapping with what was read.
        {"bridge-dry-run --config faulty.ini --ticker VOD --mic XNYS", 1,
         "faulty\\.ini:30: \"XNYS\" must be PLACE,MARKET[\\s\\S]*1 problem\\(s\\) in faulty\\.ini; mapping with "
         "what was read[\\s\\S]*refused \\(unknown-market\\): market MIC \"XNYS\""},
        // Usage errors.
        {"bridge-dry-run --isin FR0000120271", 2, "--config is required[\\s\\S]*usage: qxpilot bridge-dry-run"},
        {"bridge-dry-run --config desk.ini", 2, "give --url, or the instrument's fields"},
        {"bridge-dry-run --config desk.ini --url qxpilot:pilot?isin=X --mic XPAR", 2, "--url takes the whole"},
        {"bridge-dry-run --config desk.ini --colour red", 2, "unknown option --colour"},
        {"bridge-dry-run --config desk.ini --isin", 2, "--isin needs a value"},
        {"bridge-dry-run --config desk.ini --id =X", 2, "--id takes KEY=VALUE"},
        {"bridge-dry-run --config missing.ini --isin FR0000120271", 2, "cannot read missing\\.ini"},
        {"bridge-dry-run --help", 0, "usage: qxpilot bridge-dry-run[\\s\\S]*Exit status"},
    };
    // Arguments reach the mapping as UTF-8 through the wide command line: a non-ASCII name is accepted, a
    // non-ASCII ticker refused as such (not as broken UTF-8).
    if (GetACP() == 1252) {
        // The narrow argument bytes are in the ANSI code page; the tool must take its arguments
        // through the wide command line and reach UTF-8, so this non-ASCII name maps without a
        // problem.
        cases.push_back({"bridge-dry-run --config desk.ini --isin FR0000130809 --mic XPAR --name \"Soci\xE9t\xE9 "
                         "G\xE9n\xE9rale\"",
                         0, "isin=\"FR0000130809\""});
        // The refusal shows the ticker's byte as the two bytes \xC3\x89, so the conversion to
        // UTF-8 happened before the non-ASCII check.
        cases.push_back({"bridge-dry-run --config desk.ini --ticker \"N\xC9SN\" --mic XLON", 1,
                         "refused \\(non-ascii\\): id ticker \"N\\\\xC3\\\\x89SN\" holds non-ASCII characters"});
    }
    RunCases(cases, dir.path());
}

// What each intent moves, as check-bridge lists it and bridge-dry-run calls it.
TEST(BridgeToolTest, IntentsAreListedAndDryRunsNameTheWindows) {
    TempDir dir;
    WriteFileText(dir.file("desk.ini"), qxbridge::testing::kDeskBridge);
    // The own intents are listed as "News,Chart" even though the file says "chart,News": kinds are
    // printed in one fixed spelling and order. Intents the section does not name are refused.
    WriteFileText(dir.file("own.ini"), std::string(qxbridge::testing::kDeskBridge) +
                                           "[Intents]\nViewChart=chart,News\nViewInstrument=All\n");
    WriteFileText(dir.file("bad.ini"), std::string(qxbridge::testing::kDeskBridge) + "[Intents]\nViewChart=Hologram\n");
    // The argument tail that every expected call here shares, in regex form.
    const std::string args =
        ", codeMiddle=7, market=1, extraNumber=0, symbol=\"\", extraCode=\"\", group=\"\", isin=\"FR0000120271\", "
        "currency=\"EUR\", creditClass=\"ACT\", underlying=\"\"\\)";
    // No intent, or one mapped to All, gives PilotQuodrix. Any other intent gives
    // PilotQuodrixWindows with its kinds. Intent names match in any case ("viewchart"). In a link,
    // '+' becomes a blank ("View Chart") before the name is checked. --url with --intent is a
    // usage error, since the link carries its own.
    RunCases({
                 {"check-bridge desk.ini", 0,
                  "\\n  intents \\(the defaults\\): ViewQuote -> Vista,FullQuote; ViewChart -> Chart; ViewNews -> News; "
                  "ViewInstrument -> All; qxpilot\\.ViewOrderBook -> OrderBook; qxpilot\\.ViewTimeAndSales -> TimeSales; "
                  "a channel broadcast -> All"},
                 {"check-bridge own.ini", 0,
                  "\\n  intents \\(\\[Intents\\]\\): ViewChart -> News,Chart; ViewInstrument -> All; a channel "
                  "broadcast -> All"},
                 {"check-bridge bad.ini", 1, "^bad\\.ini:\\d+: intent \"ViewChart\": unknown window kind \"Hologram\""},
                 {"bridge-dry-run --config desk.ini --isin FR0000120271 --mic XPAR --intent ViewChart", 0,
                  "^PilotQuodrixWindows\\(windowKinds=\"Chart\", place=25" + args +
                      "[\\s\\S]*\\n  windows Chart from intent \"ViewChart\" \\(the defaults\\)"},
                 {"bridge-dry-run --config desk.ini --url \"qxpilot:pilot?isin=FR0000120271&mic=XPAR&intent=ViewQuote\"",
                  0, "^PilotQuodrixWindows\\(windowKinds=\"Vista,FullQuote\", place=25" + args},
                 {"bridge-dry-run --config desk.ini --isin FR0000120271 --mic XPAR --intent ViewInstrument", 0,
                  "^PilotQuodrix\\(place=25" + args + "[\\s\\S]*windows All from intent"},
                 {"bridge-dry-run --config desk.ini --isin FR0000120271 --mic XPAR", 0,
                  "^PilotQuodrix\\(place=25" + args + "[\\s\\S]*\\n  windows All: no intent"},
                 {"bridge-dry-run --config own.ini --isin FR0000120271 --mic XPAR --intent viewchart", 0,
                  "^PilotQuodrixWindows\\(windowKinds=\"News,Chart\"[\\s\\S]*from intent \"viewchart\" \\(\\[Intents\\]\\)"},
                 {"bridge-dry-run --config own.ini --isin FR0000120271 --mic XPAR --intent ViewQuote", 1,
                  "^refused \\(unknown-intent\\): intent \"ViewQuote\" is not one this bridge handles \\(its "
                  "\\[Intents\\] section maps ViewChart, ViewInstrument\\)"},
                 {"bridge-dry-run --config desk.ini --url \"qxpilot:pilot?isin=FR0000120271&intent=StartCall\"", 1,
                  "^refused \\(unknown-intent\\): intent \"StartCall\""},
                 {"bridge-dry-run --config desk.ini --url \"qxpilot:pilot?isin=FR0000120271&intent=View+Chart\"", 1,
                  "^refused \\(bad-link\\): intent \"View Chart\" is not an intent name"},
                 {"bridge-dry-run --config desk.ini --url \"qxpilot:pilot?isin=FR0000120271\" --intent ViewChart", 2,
                  "--url carries its own intent"},
             },
             dir.path());
}

// The shipped example, unchanged: clean, and each of its markets maps to a pilot that the shipped desk.dat
// resolves into the value the terminal would receive.
TEST(BridgeToolTest, TheExampleMappingPilotsThroughTheExampleDesk) {
    // Quoted because the binary folder may hold blanks; both files are used as shipped.
    const std::string bridgeIni = Quoted(BinPath("examples\\bridge.ini"));
    const std::string deskDat = Quoted(BinPath("examples\\desk.dat"));
    // The shipped bridge.ini must have no problem at all, not just map.
    const RunResult checked = RunQxpilot("check-bridge " + bridgeIni);
    ASSERT_TRUE(checked.finished);
    EXPECT_EQ(checked.exitCode, 0u) << checked.output;

    struct Row {
        std::string link;
        std::string value;  // the piloting value desk.dat resolves
    };
    // Each link goes to bridge-dry-run, its PilotQuodrix arguments go to "qxpilot resolve" with
    // desk.dat, and the last output line must equal the value.
    const Row rows[] = {
        {"qxpilot:pilot?isin=FR0000120271&mic=XPAR", "ISIN=FR0000120271.PA"},
        {"qxpilot:pilot?isin=FR0000120271", "ISIN=FR0000120271.PA"},
        {"qxpilot:pilot?isin=DE0007164600&mic=XETR", "ISINC=DE0007164600EUR.DE"},
        {"qxpilot:pilot?isin=DE0007164600&country=DE", "ISINC=DE0007164600EUR.DE"},
        {"qxpilot:pilot?ticker=ENI&mic=XMIL", "KTV=004000001000ENI"},
        {"qxpilot:pilot?ticker=VOD&mic=XLON", "VOD.L"},
        {"qxpilot:pilot?ric=VOD.L&country=GB", "VOD.L.L"},
    };
    // Nine groups: place, codeMiddle, market, symbol, group, isin, currency, creditClass and
    // underlying. extraNumber and extraCode must be 0 and empty, because resolve is not given
    // them.
    const std::regex call("^PilotQuodrix\\(place=(-?\\d+), codeMiddle=(-?\\d+), market=(-?\\d+), extraNumber=0, "
                          "symbol=\"([^\"]*)\", extraCode=\"\", group=\"([^\"]*)\", isin=\"([^\"]*)\", "
                          "currency=\"([^\"]*)\", creditClass=\"([^\"]*)\", underlying=\"([^\"]*)\"\\)");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.link);
        const RunResult mapped = RunQxpilot("bridge-dry-run --config " + bridgeIni + " --url \"" + row.link + "\"");
        ASSERT_TRUE(mapped.finished);
        ASSERT_EQ(mapped.exitCode, 0u) << mapped.output;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(mapped.output, m, call)) << mapped.output;
        // Captures are passed in group order, quoted so that an empty value still reaches resolve
        // as an empty argument.
        const std::string arguments = "resolve --config " + deskDat + " --place " + m[1].str() + " --code-middle " +
                                      m[2].str() + " --market " + m[3].str() + " --symbol \"" + m[4].str() +
                                      "\" --group \"" + m[5].str() + "\" --isin \"" + m[6].str() + "\" --currency \"" +
                                      m[7].str() + "\" --credit-class \"" + m[8].str() + "\" --underlying \"" +
                                      m[9].str() + "\"";
        const RunResult resolved = RunQxpilot(arguments);
        ASSERT_TRUE(resolved.finished);
        EXPECT_EQ(resolved.exitCode, 0u) << arguments << "\n" << resolved.output;
        const std::vector<std::string> lines = SplitLines(resolved.output);
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared with the value desk.dat resolves.
        EXPECT_EQ(lines.back(), row.value) << resolved.output;
    }
}

}  // namespace
