// The bridge's configuration file: a whole file read into its model, and each kind of problem reported on its
// line with the value left out of the model.
#include "bridge/BridgeConfig.h"
#include "daemon/piloting/WindowKind.h"

#include <gtest/gtest.h>

#include <string>

using namespace qxbridge;

namespace {

// Joins every problem as "LINE: reason" on its own line, so a failing assertion prints the whole
// list and not only its size; an empty list gives an empty string.
std::string Describe(const std::vector<ConfigProblem>& problems) {
    std::string out;
    for (const ConfigProblem& p : problems) out += std::to_string(p.line) + ": " + p.reason + "\n";
    return out;
}

// The file packs in what the parser must tolerate: a leading byte order mark, CR LF line ends,
// blanks around '=', both ';' and '#' comments, a lower-case section name ([modules]) and key
// (xetr), and a non-ASCII UTF-8 log folder.
TEST(BridgeConfigTest, ReadsAWholeFileIntoItsModel) {
    const std::string text =
        "\xEF\xBB\xBF; A desk's bridge, CR LF line ends, a byte order mark and comments.\r\n"
        "[Bridge]\r\n"
        "Daemon = C:\\Program Files\\QXPilot\\QXPilotSt.exe\r\n"
        "LogDir=C:\\Users\\tr\\AppData\\Local\\QXPilot\\Journ\xC3\xA9\x65s\r\n"
        "Address=127.0.0.1\r\n"
        "TerminalPort=7001\r\n"
        "Configuration=desk.dat\r\n"
        "# keys and sections in any letter case\r\n"
        "[modules]\r\n"
        "Trader=Vista, fullquote\r\n"
        "Charts=Chart\r\n"
        "[Identifiers]\r\n"
        "ISIN=ISIN,FIGI\r\n"
        "Symbol=ticker,RIC,BBG\r\n"
        "[Markets]\r\n"
        "XPAR=25,1\r\n"
        "xetr=30, 2\r\n"
        "FR=25,2\r\n"
        "[FX]\r\n"
        "Place=50\r\n"
        "Market=3\r\n"
        "[Defaults]\r\n"
        "Place=25\r\n"
        "Market=1\r\n"
        "CodeMiddle=7\r\n"
        "Currency=EUR\r\n"
        "CreditClass=ACT\r\n"
        "Underlying=\r\n"
        "Group=G1\r\n";
    const ConfigParse parsed = ParseBridgeConfig(text);
    // Fatal and printed through Describe: checking fields of a model that was read with problems
    // would only repeat them.
    ASSERT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    const BridgeConfig& c = parsed.config;
    // Blanks around '=' are dropped while the one inside the path is kept, so values are trimmed
    // only at their ends.
    EXPECT_EQ(c.daemon, "C:\\Program Files\\QXPilot\\QXPilotSt.exe");
    EXPECT_EQ(c.logDir, "C:\\Users\\tr\\AppData\\Local\\QXPilot\\Journ\xC3\xA9\x65s");
    EXPECT_EQ(c.address, "127.0.0.1");
    EXPECT_EQ(c.terminalPort, 7001);
    EXPECT_EQ(c.configuration, "desk.dat");
    ASSERT_EQ(c.modules.size(), 2u);
    EXPECT_EQ(c.modules[0].name, "Trader");
    // Kinds keep the file's spelling ("fullquote" stays lower case); only the blank after the
    // comma goes.
    EXPECT_EQ(c.modules[0].kinds, (std::vector<std::string>{"Vista", "fullquote"}));
    EXPECT_EQ(c.modules[1].name, "Charts");
    EXPECT_EQ(c.isinKeys, (std::vector<std::string>{"ISIN", "FIGI"}));
    EXPECT_EQ(c.symbolKeys, (std::vector<std::string>{"ticker", "RIC", "BBG"}));
    ASSERT_EQ(c.mics.size(), 2u);
    // MIC codes are stored upper-cased ("xetr" comes back as "XETR"), and rules keep file order:
    // XPAR is index 0, XETR index 1.
    EXPECT_EQ(c.mics[1].code, "XETR");
    EXPECT_EQ(c.mics[1].codes, (MarketCodes{30, 2}));
    // The lookup ignores the query's case ("xpar" finds XPAR); a code with no rule gives
    // std::nullopt, as XLON shows.
    EXPECT_EQ(FindMarketRule(c.mics, "xpar"), (MarketCodes{25, 1}));
    EXPECT_EQ(FindMarketRule(c.countries, "FR"), (MarketCodes{25, 2}));
    EXPECT_EQ(FindMarketRule(c.mics, "XLON"), std::nullopt);
    // [FX] Place=50 and Market=3 become one MarketCodes pair, as [Defaults] Place=25 and Market=1
    // do.
    EXPECT_EQ(c.fx, (MarketCodes{50, 3}));
    EXPECT_EQ(c.defaults.market, (MarketCodes{25, 1}));
    EXPECT_EQ(c.defaults.codeMiddle, 7);
    EXPECT_EQ(c.defaults.currency, "EUR");
    EXPECT_EQ(c.defaults.creditClass, "ACT");
    // "Underlying=" with nothing after '=' is an empty value, not a problem: the list was empty.
    EXPECT_EQ(c.defaults.underlying, "");
    EXPECT_EQ(c.defaults.group, "G1");
}

// Each snippet follows a minimal valid head (4 lines), so that its problem is the only one; `line` counts
// within the snippet. The model must not take the faulty value.
TEST(BridgeConfigTest, ReportsEachProblemOnItsLine) {
    // The least a file needs to avoid a whole-file problem: one module and one identifier key.
    // Without them, the "registers no module" and "names no identifier key" problems would join
    // each case's own.
    const std::string head = "[Modules]\nTrader=All\n[Identifiers]\nIsin=ISIN\n";
    // 300 bytes: past Daemon's 259-byte limit but under the 4096-byte line limit, so the value's
    // length is reported, not the line's.
    const std::string longText(300, 'a');
    struct Case {
        std::string snippet;
        int line;
        std::string reason;  // a part of the reason
    };
    // Each limit has its own case (63, 255, 259, 31, 32, 5 and 3 bytes). TerminalPort refuses "70
    // 01" and "+7001" as well as values out of range. A duplicate key is reported on the second
    // occurrence, under that occurrence's spelling. A half-set [Defaults] or [FX] pair is reported
    // for the whole file. The 5000-byte line gets only its line problem, not also Daemon's length.
    const Case cases[] = {
        {"[Bridges]\nDaemon=x\n", 1, "unknown section \"Bridges\""},
        {"[Bridge\nDaemon=x\n", 1, "malformed section header"},
        {"[]\n", 1, "malformed section header"},
        {"[Bridge]\nDaemon\n", 2, "not a KEY=VALUE line"},
        {"[Bridge]\n=x\n", 2, "empty key"},
        {"[Bridge]\nPort=7001\n", 2, "unknown key \"Port\" in [Bridge]"},
        {"[Bridge]\nDaemon=a.exe\ndaemon=b.exe\n", 3, "duplicate key \"daemon\" in [Bridge]: the first one counts"},
        {"[Bridge]\nTerminalPort=0\n", 2, "from 1 to 65535, not \"0\""},
        {"[Bridge]\nTerminalPort=65536\n", 2, "from 1 to 65535"},
        {"[Bridge]\nTerminalPort=70 01\n", 2, "from 1 to 65535"},
        {"[Bridge]\nTerminalPort=+7001\n", 2, "from 1 to 65535"},
        {"[Bridge]\nAddress=" + std::string(64, '1') + "\n", 2, "64 bytes long, more than its 63"},
        {"[Bridge]\nAddress=h\xC3\xB4te\n", 2, "non-ASCII"},
        {"[Bridge]\nConfiguration=" + std::string(256, 'c') + "\n", 2, "more than its 255"},
        {"[Bridge]\nDaemon=" + longText + "\n", 2, "more than its 259"},
        {"[Bridge]\nLogDir=C:\\Journ\xC3\x28\n", 2, "not valid UTF-8"},
        {"[Bridge]\nDaemon=a\x01" "b.exe\n", 2, "control character"},
        {"[Modules]\nCharts=Chart,Hologram\n", 2, "unknown window kind \"Hologram\""},
        {"[Modules]\nCharts=\n", 2, "empty window kind"},
        {"[Modules]\nCharts=Chart,chart\n", 2, "window kind \"chart\" named twice"},
        {"[Modules]\n" + std::string(32, 'M') + "=Chart\n", 2, "more than its 31"},
        {"[Modules]\nD\xC3\xA9sk=Chart\n", 2, "non-ASCII"},
        {"[Identifiers]\nSymbol=ticker,,RIC\n", 2, "empty identifier key"},
        {"[Identifiers]\nSymbol=ticker,TICKER\n", 2, "identifier key \"TICKER\" named twice"},
        {"[Identifiers]\nSymbol=my code\n", 2, "is not an identifier key"},
        {"[Identifiers]\nName=name\n", 2, "unknown key \"Name\" in [Identifiers]"},
        {"[Markets]\nXPA=25,1\n", 2, "neither a MIC (4 letters or digits) nor a country (2 letters)"},
        {"[Markets]\nX-AR=25,1\n", 2, "neither a MIC"},
        {"[Markets]\nXPAR=25\n", 2, "PLACE,MARKET"},
        {"[Markets]\nXPAR=25,1,2\n", 2, "PLACE,MARKET"},
        {"[Markets]\nXPAR=-1,1\n", 2, "not negative"},
        {"[Markets]\nFR=Paris,1\n", 2, "PLACE,MARKET"},
        {"[Markets]\nXPAR=25,1\nxpar=30,1\n", 3, "duplicate key \"xpar\""},
        {"[Defaults]\nCurrency=EURO\n", 2, "more than its 3"},
        {"[Defaults]\nCurrency=\xE2\x82\xAC\n", 2, "non-ASCII"},
        {"[Defaults]\nGroup=ABCDEF\n", 2, "more than its 5"},
        {"[Defaults]\nCreditClass=ABCDEF\n", 2, "more than its 5"},
        {"[Defaults]\nUnderlying=" + std::string(33, 'U') + "\n", 2, "more than its 32"},
        {"[Defaults]\nCodeMiddle=-1\n", 2, "from 0 to 2147483647"},
        {"[Defaults]\nMarket=99999999999\n", 2, "from 0 to 2147483647"},
        {"[Defaults]\nPlace=25\n", 0, "[Defaults] sets only one of Place and Market"},
        {"[FX]\nMarket=3\n", 0, "[FX] sets only one of Place and Market"},
        {"[FX]\nCurrency=EUR\n", 2, "unknown key \"Currency\" in [FX]"},
        {"[Bridge]\nDaemon=" + std::string(5000, 'x') + "\n", 2, "line longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        // Only the first 80 bytes, so the 5000-byte snippet does not flood the trace.
        SCOPED_TRACE(c.snippet.substr(0, 80));
        const ConfigParse parsed = ParseBridgeConfig(head + c.snippet);
        // Exactly one: a second problem would mean the snippet broke something else or the head is
        // not clean.
        ASSERT_EQ(parsed.problems.size(), 1u) << Describe(parsed.problems);
        EXPECT_EQ(parsed.problems[0].line, c.line == 0 ? 0 : c.line + 4);
        EXPECT_NE(parsed.problems[0].reason.find(c.reason), std::string::npos) << parsed.problems[0].reason;
        // Problem texts are single printable lines whatever the file held.
        for (char ch : parsed.problems[0].reason) {
            // Only 0x20 to 0x7E is allowed, so the control-character and invalid-UTF-8 cases must
            // not copy their raw bytes into the reason.
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "byte " << int(static_cast<unsigned char>(ch));
        }
    }
    // As check-bridge and register-url list them: by line, or for the whole file.
    EXPECT_EQ(ProblemLine("C:\\desk\\bridge.ini", {12, "empty key"}), "C:\\desk\\bridge.ini:12: empty key");
    EXPECT_EQ(ProblemLine("bridge.ini", {0, "no [Modules]"}), "bridge.ini: no [Modules]");
}

TEST(BridgeConfigTest, FaultyValuesStayOutOfTheModelAndTheFirstOfTwoKeysCounts) {
    const ConfigParse parsed = ParseBridgeConfig(
        "[Modules]\nTrader=Vista,Hologram\nCharts=Hologram\n[Identifiers]\nIsin=ISIN\nSymbol=ticker,,RIC\n"
        "[Markets]\nXPAR=25,1\nxpar=30,1\nXETR=bad\n[Bridge]\nDaemon=a.exe\nDaemon=b.exe\nTerminalPort=0\n"
        "[Defaults]\nCurrency=EURO\nPlace=25\n");
    // The 9 problems: two unknown Hologram kinds, the empty identifier key, the duplicate xpar,
    // XETR=bad, the second Daemon, port 0, Currency EURO, and the Place without Market in
    // [Defaults].
    EXPECT_EQ(parsed.problems.size(), 9u) << Describe(parsed.problems);
    const BridgeConfig& c = parsed.config;
    // Trader keeps Vista. Charts, whose only kind is unknown, is dropped whole, yet Trader is
    // enough to avoid "registers no module".
    ASSERT_EQ(c.modules.size(), 1u) << "a module with no valid kind is left out";
    EXPECT_EQ(c.modules[0].kinds, std::vector<std::string>{"Vista"});
    // The empty entry between the commas is skipped; the valid keys keep their order.
    EXPECT_EQ(c.symbolKeys, (std::vector<std::string>{"ticker", "RIC"}));
    ASSERT_EQ(c.mics.size(), 1u);
    // The first xpar rule counts and XETR=bad is left out, so one rule remains with {25, 1}.
    EXPECT_EQ(c.mics[0].codes, (MarketCodes{25, 1}));
    EXPECT_EQ(c.daemon, "a.exe");
    // An invalid port leaves the field unset, not 0, and the invalid currency leaves it empty.
    EXPECT_EQ(c.terminalPort, std::nullopt);
    EXPECT_EQ(c.defaults.currency, "");
    // Place without Market sets neither: the pair is taken whole or not at all.
    EXPECT_EQ(c.defaults.market, std::nullopt);
}

// Whole-file problems, checked in order by index: identifiers before modules, and line problems
// before both.
TEST(BridgeConfigTest, AFileThatCouldPilotNothingSaysWhy) {
    struct Case {
        std::string text;
        std::vector<std::string> reasons;
    };
    // The key before any section is the only problem: its file still has a module and an
    // identifier key. In the last case, Trader's only kind is refused, which leaves [Modules]
    // empty and adds the second problem.
    const Case cases[] = {
        {"", {"[Identifiers] names no identifier key", "[Modules] registers no module"}},
        {"[Modules]\nTrader=All\n", {"[Identifiers] names no identifier key"}},
        {"[Identifiers]\nSymbol=ticker\n", {"[Modules] registers no module"}},
        {"Daemon=x\n[Modules]\nTrader=All\n[Identifiers]\nIsin=ISIN\n", {"key \"Daemon\" before any section"}},
        {"[Modules]\nTrader=Hologram\n[Identifiers]\nIsin=ISIN\n",
         {"unknown window kind", "[Modules] registers no module"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ConfigParse parsed = ParseBridgeConfig(c.text);
        ASSERT_EQ(parsed.problems.size(), c.reasons.size()) << Describe(parsed.problems);
        for (std::size_t i = 0; i < c.reasons.size(); ++i)
            EXPECT_NE(parsed.problems[i].reason.find(c.reasons[i]), std::string::npos) << parsed.problems[i].reason;
    }
}

TEST(BridgeConfigTest, HugeAndBinaryFilesEndInProblemsNotInACrash) {
    // One byte over kMaxConfigText: the file is refused before any line is parsed, so there is a
    // single whole-file problem and no per-line report of the '[' characters.
    const ConfigParse huge = ParseBridgeConfig(std::string(kMaxConfigText + 1, '['));
    ASSERT_EQ(huge.problems.size(), 1u);
    EXPECT_EQ(huge.problems[0], (ConfigProblem{0, "the file is larger than 1048576 bytes: not read"}));

    std::string binary;
    // 37 is odd, so each run of 256 values of i yields every byte value once; 4096 bytes give 16
    // runs, including NUL, CR, LF, '[' and '='.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) & 0xFF);
    const ConfigParse parsed = ParseBridgeConfig(binary);
    EXPECT_FALSE(parsed.problems.empty());
    // Whatever the problems, no module survives in the model.
    EXPECT_TRUE(parsed.config.modules.empty());

    // Many lines, each a problem: all reported, each on its own line number.
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "junk\n";
    const ConfigParse many = ParseBridgeConfig(lines);
    // 2000 line problems plus the two whole-file ones (no identifier key, no module) give 2002; no
    // cap cuts the list short.
    ASSERT_EQ(many.problems.size(), 2002u);
    EXPECT_EQ(many.problems[1999].line, 2000);
}

// A module line is accepted exactly when the daemon would register its kinds: the two lists never drift apart.
TEST(BridgeConfigTest, WindowKindsAreTheDaemons) {
    // Letter-case variants, a plural, a trailing blank, an inner blank, the empty name, "None" and
    // numbers: spellings where two separate lists could disagree.
    const char* names[] = {"All",   "all",  "Vista",  "VISTA",  "FullQuote", "fullquote", "OrderBook", "TimeSales",
                           "News",  "Chart", "chart", "Charts", "Hologram",  "",          "Vista ",    "Full Quote",
                           "None",  "0",     "-1"};
    for (const char* name : names) {
        // The two must agree name by name; since WindowKind::None counts as no kind, the name
        // "None" must be refused by both.
        EXPECT_EQ(IsKnownWindowKind(name), WindowKindFromName(name) != WindowKind::None) << '"' << name << '"';
    }
}

}  // namespace
