// The pure half of the qxpilot: link commands as tables: the registration register-url writes and the only one
// unregister-url removes, open-url's arguments (a link that smuggles a double quote cannot add any), what it
// decides for a link, where its log goes, the one line each link leaves there and the message QXLinkOpener.exe
// shows for a link that moved nothing.
#include "tests/bridge/BridgeFixtures.h"
#include "bridge/links/UrlLinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qxurl;

// MakeRegistration builds the command from the opener's path and the mapping file's path, each in
// double quotes, and puts "%1" last, so the shell's whole link lands in one final argument. The
// same result must then be recognised as ours, and its program read back unquoted.
TEST(UrlRegistrationTest, TheCommandQuotesBothPathsAndPassesTheWholeLinkLast) {
    const auto r = MakeRegistration("C:\\Program Files\\QXPilot\\QXLinkOpener.exe", "C:\\Desk Files\\bridge.ini");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command,
              "\"C:\\Program Files\\QXPilot\\QXLinkOpener.exe\" --config \"C:\\Desk Files\\bridge.ini\" \"%1\"");
    EXPECT_EQ(r->icon, "\"C:\\Program Files\\QXPilot\\QXLinkOpener.exe\",0");
    EXPECT_EQ(r->description, "URL:QXPilot link");
    EXPECT_TRUE(CommandRunsQxpilot(r->command));
    EXPECT_EQ(CommandProgram(r->command), "C:\\Program Files\\QXPilot\\QXLinkOpener.exe");

    // A path that a double quote or a control character would break out of the command line is refused.
    const std::pair<std::string, std::string> refused[] = {
        {"", "C:\\bridge.ini"},
        {"C:\\qxpilot.exe", ""},
        {"C:\\a\"b\\qxpilot.exe", "C:\\bridge.ini"},
        {"C:\\qxpilot.exe", "C:\\bridge.ini\" --config \"C:\\evil.ini"},
        {"C:\\qxpilot.exe", "C:\\bridge\n.ini"},
    };
    // Each pair is refused for one reason: an empty path, a double quote in either path, or a line
    // break. The quoted config value shows how a quote would close the path early and add a second
    // --config.
    for (const auto& [exe, config] : refused) {
        SCOPED_TRACE(exe + " | " + config);
        EXPECT_FALSE(MakeRegistration(exe, config));
    }
}

// CommandProgram takes the first token of a command. A quoted token runs to its closing quote, or
// to the end when unterminated. Leading spaces are skipped, and a tab ends an unquoted token.
TEST(UrlRegistrationTest, OnlyACommandThatRunsTheLinkOpenerOrQxpilotOpenUrlIsOurs) {
    struct Case {
        std::string command;
        std::string program;
        bool ours;
    };
    // Ours means the file name, matched without regard to case, is QXLinkOpener.exe with any
    // arguments, or qxpilot.exe followed by exactly the word open-url. So open-urls, pilot, no
    // argument, and names that only contain or extend these names are all foreign.
    const Case cases[] = {
        {"\"C:\\QXPilot\\QXLinkOpener.exe\" --config \"C:\\b.ini\" \"%1\"", "C:\\QXPilot\\QXLinkOpener.exe", true},
        {"C:\\QXPilot\\qxlinkopener.EXE \"%1\"", "C:\\QXPilot\\qxlinkopener.EXE", true},
        // What earlier versions registered, so that unregister-url still removes it and register-url replaces it.
        {"\"C:\\QXPilot\\qxpilot.exe\" open-url --config \"C:\\b.ini\" \"%1\"", "C:\\QXPilot\\qxpilot.exe", true},
        {"C:\\QXPilot\\QXPILOT.EXE open-url \"%1\"", "C:\\QXPilot\\QXPILOT.EXE", true},
        {"  \"D:\\a b\\qxpilot.exe\"\topen-url  \"%1\"", "D:\\a b\\qxpilot.exe", true},
        {"qxpilot.exe open-url \"%1\"", "qxpilot.exe", true},
        {"\"Z:/unix/like/qxpilot.exe\" open-url \"%1\"", "Z:/unix/like/qxpilot.exe", true},
        // A qxpilot.exe run otherwise was never a registration of ours: another program's use of it.
        {"  \"D:\\a b\\qxpilot.exe\" \"%1\"", "D:\\a b\\qxpilot.exe", false},
        {"qxpilot.exe \"%1\"", "qxpilot.exe", false},
        {"\"C:\\QXPilot\\qxpilot.exe\" pilot --isin \"%1\"", "C:\\QXPilot\\qxpilot.exe", false},
        {"\"C:\\QXPilot\\qxpilot.exe\" open-urls \"%1\"", "C:\\QXPilot\\qxpilot.exe", false},
        {"\"C:\\QXPilot\\qxpilot.exe", "C:\\QXPilot\\qxpilot.exe", false},  // unterminated: up to the end
        {"C:\\QXPilot\\qxpilot.exe", "C:\\QXPilot\\qxpilot.exe", false},
        {"\"C:\\Browser\\browser.exe\" \"%1\"", "C:\\Browser\\browser.exe", false},
        {"\"C:\\qxpilot.exe.d\\other.exe\" \"%1\"", "C:\\qxpilot.exe.d\\other.exe", false},
        {"\"C:\\QXPilot\\notqxpilot.exe\" \"%1\"", "C:\\QXPilot\\notqxpilot.exe", false},
        {"\"C:\\QXPilot\\qxpilot.exe.bat\" \"%1\"", "C:\\QXPilot\\qxpilot.exe.bat", false},
        {"\"C:\\QXPilot\\QXLinkOpener.exe.cmd\" \"%1\"", "C:\\QXPilot\\QXLinkOpener.exe.cmd", false},
        {"\"C:\\QXPilot\\MyQXLinkOpener.exe\" \"%1\"", "C:\\QXPilot\\MyQXLinkOpener.exe", false},
        {"C:\\Windows\\system32\\cmd.exe /c C:\\QXPilot\\qxpilot.exe", "C:\\Windows\\system32\\cmd.exe", false},
        {"", "", false},
        {"\"\" qxpilot.exe", "", false},
    };
    // The program is checked on its own, so a wrong verdict can be told apart from a wrong split
    // of the command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(CommandProgram(c.command), c.program);
        EXPECT_EQ(CommandRunsQxpilot(c.command), c.ours);
    }
}

// ClassifyScheme takes whether the scheme's key exists and its command, if any. A missing key is
// Absent, and a recognised command is Ours. A key with an empty command or none is Foreign.
TEST(UrlRegistrationTest, AnotherProgramsSchemeIsNeitherReplacedNorHiddenInEitherHive) {
    const std::string ours = "\"C:\\QXPilot\\qxpilot.exe\" open-url --config \"C:\\b.ini\" \"%1\"";
    EXPECT_EQ(ClassifyScheme(false, std::nullopt), SchemeState::Absent);
    EXPECT_EQ(ClassifyScheme(true, ours), SchemeState::Ours);
    // The installer's registration for every user: the same values as register-url's, for the opener it installed.
    EXPECT_EQ(ClassifyScheme(true, std::string("\"C:\\Program Files\\QXPilot\\QXLinkOpener.exe\" --config "
                                               "\"C:\\ProgramData\\QXPilot\\bridge.ini\" \"%1\"")),
              SchemeState::Ours);
    EXPECT_EQ(ClassifyScheme(true, std::string("\"C:\\Tools\\router.exe\" \"%1\"")), SchemeState::Foreign);
    // A key without a command is not clearly ours: another program's, half written or not.
    EXPECT_EQ(ClassifyScheme(true, std::nullopt), SchemeState::Foreign);
    EXPECT_EQ(ClassifyScheme(true, std::string()), SchemeState::Foreign);

    using S = SchemeState;
    // One row per hive pair: whether the registration is for every user, the scheme's state under
    // the current user and under the machine, and part of the expected conflict.
    struct Case {
        bool forEveryUser;
        S user, machine;
        const char* conflictHas;  // empty: may register
    };
    // A per-user registration is blocked by a foreign per-user key, and also by a foreign machine
    // key, because the per-user class key takes precedence in the merged view and would hide it. A
    // machine-wide registration is blocked only by a foreign machine key.
    const Case cases[] = {
        {false, S::Absent, S::Absent, ""},
        {false, S::Ours, S::Ours, ""},
        {false, S::Ours, S::Absent, ""},
        {false, S::Foreign, S::Absent, "HKEY_CURRENT_USER\\Software\\Classes\\qxpilot belongs to another program"},
        {false, S::Absent, S::Foreign, "HKEY_LOCAL_MACHINE\\Software\\Classes\\qxpilot belongs to another program, "
                                       "and a registration for this user would hide it"},
        {false, S::Ours, S::Foreign, "would hide it"},
        {true, S::Absent, S::Absent, ""},
        {true, S::Absent, S::Ours, ""},
        {true, S::Ours, S::Absent, ""},
        {true, S::Absent, S::Foreign, "HKEY_LOCAL_MACHINE\\Software\\Classes\\qxpilot belongs to another program"},
        // The machine's registration hides nothing of a user's own: that user's links stay with their program.
        {true, S::Foreign, S::Absent, ""},
    };
    for (const Case& c : cases) {
        // SchemeState has no printer, so the trace shows the three values as numbers.
        SCOPED_TRACE(std::to_string(c.forEveryUser) + " " + std::to_string(static_cast<int>(c.user)) + " " +
                     std::to_string(static_cast<int>(c.machine)));
        const std::string conflict = RegistrationConflict(c.forEveryUser, c.user, c.machine);
        // An empty expected text means registering may go ahead, so the conflict must be empty.
        // Otherwise only a part of the message is required.
        if (*c.conflictHas == '\0') {
            EXPECT_EQ(conflict, "");
        } else {
            EXPECT_NE(conflict.find(c.conflictHas), std::string::npos) << conflict;
        }
    }
}

// ParseOpenUrlArguments reads options up to the link. Any argument after the link is refused, even
// an empty one or --help, so a link that closes its quote cannot add options of its own.
TEST(OpenUrlArgumentsTest, TheLinkComesLastAndNothingMayFollowIt) {
    struct Case {
        std::vector<std::string> args;
        // The config is optional, and "-" stands in the table for no config given.
        std::string config;  // "-" for none
        std::string url;
        bool help;
        std::string problem;  // part of the problem; empty when none
    };
    const std::string link = "qxpilot:pilot?isin=FR0000120271&mic=XPAR";
    // The third row keeps a link with a space as one argument: the split is the shell's, not the
    // parser's.
    const Case cases[] = {
        {{link}, "-", link, false, ""},
        {{"--config", "C:\\b.ini", link}, "C:\\b.ini", link, false, ""},
        {{"--config", "C:\\b.ini", "qxpilot:pilot?name=a b"}, "C:\\b.ini", "qxpilot:pilot?name=a b", false, ""},
        {{"--help"}, "-", "", true, ""},
        {{"-h"}, "-", "", true, ""},
        // What the registered command line becomes when a link carries  " --config "X  : refused.
        {{"--config", "C:\\b.ini", "qxpilot:pilot?isin=X", "--config", "Z:\\evil.ini"}, "C:\\b.ini", "", false,
         "unexpected argument \"--config\" after the link"},
        {{"--config", "C:\\b.ini", link, ""}, "C:\\b.ini", "", false, "unexpected argument \"\" after the link"},
        {{link, "--help"}, "-", "", false, "after the link"},
        {{}, "-", "", false, "a link is required"},
        {{"--config", "C:\\b.ini"}, "C:\\b.ini", "", false, "a link is required"},
        {{"--config"}, "-", "", false, "--config needs a file"},
        {{"--config", "a", "--config", "b", link}, "a", "", false, "--config is given twice"},
        {{"--colour", link}, "-", "", false, "unknown option \"--colour\""},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Each argument is wrapped in brackets so an empty argument still shows in the trace as
        // [].
        for (const std::string& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const OpenUrlArguments parsed = ParseOpenUrlArguments(c.args);
        EXPECT_EQ(parsed.help, c.help);
        EXPECT_EQ(parsed.config.value_or("-"), c.config);
        // The link is compared only when no problem is expected; a refused parse may leave any
        // value in it.
        if (c.problem.empty()) {
            EXPECT_EQ(parsed.problem, "");
            EXPECT_EQ(parsed.url, c.url);
        } else {
            EXPECT_NE(parsed.problem.find(c.problem), std::string::npos) << parsed.problem;
        }
    }
}

// PlanLink turns the parsed mapping file and a link into an outcome, a short name for the log, a
// reason, and a pilot request. BadLink covers links that cannot be read, and Unmapped covers
// readable links the mapping cannot place.
TEST(LinkPlanTest, ALinkPilotsOnlyThroughACleanMappingFile) {
    const qxbridge::ConfigParse desk = qxbridge::ParseBridgeConfig(qxbridge::testing::kDeskBridge);
    ASSERT_TRUE(desk.problems.empty());
    struct Case {
        std::string url;
        LinkOutcome outcome;
        std::string name;
        std::string reason;  // part of it
    };
    // The second row shows that scheme and action are matched without case, and that "//", a
    // trailing slash and a fragment are accepted. FR0000120272 differs from the good identifier
    // only in its last digit and is refused as a bad identifier.
    const Case cases[] = {
        {"qxpilot:pilot?isin=FR0000120271&mic=XPAR", LinkOutcome::Pilot, "", ""},
        {"QXPILOT://Pilot/?ticker=VOD&mic=XLON#top", LinkOutcome::Pilot, "", ""},
        {"qxpilot:pilot?isin=FR%zz", LinkOutcome::BadLink, "bad-link", "bad percent escape"},
        {"qxpilot:open?isin=FR0000120271", LinkOutcome::BadLink, "bad-link", "unknown action"},
        {"http://example.com/?isin=FR0000120271", LinkOutcome::BadLink, "bad-link", "not a qxpilot: link"},
        {"qxpilot:pilot?isin=FR%0D%0Aforged", LinkOutcome::BadLink, "bad-link", "control character"},
        {"qxpilot:pilot?ticker=TTE", LinkOutcome::Unmapped, "ticker-without-market", "ticker \"TTE\""},
        {"qxpilot:pilot?isin=FR0000120271&mic=XNYS", LinkOutcome::Unmapped, "unknown-market", "XNYS"},
        {"qxpilot:pilot?isin=FR0000120272", LinkOutcome::Unmapped, "bad-identifier", ""},
        {"qxpilot:pilot?figi=BBG000B9XRY4", LinkOutcome::Unmapped, "no-identifier", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const LinkPlan plan = PlanLink(desk, c.url);
        EXPECT_EQ(plan.outcome, c.outcome);
        EXPECT_EQ(plan.name, c.name);
        EXPECT_EQ(plan.pilot.has_value(), c.outcome == LinkOutcome::Pilot);
        // An empty expected reason matches any reason, since find of an empty string returns 0.
        EXPECT_NE(plan.reason.find(c.reason), std::string::npos) << plan.reason;
    }
    // The pilot request carries the values kDeskBridge maps to this listing and market; only the
    // shape of the mapping is checked here.
    const LinkPlan paris = PlanLink(desk, "qxpilot:pilot?isin=FR0000120271&mic=XPAR");
    ASSERT_TRUE(paris.pilot);
    EXPECT_EQ(paris.pilot->place, 25);
    EXPECT_EQ(paris.pilot->market, 1);
    EXPECT_EQ(paris.pilot->isin, "FR0000120271");
    EXPECT_EQ(paris.pilot->currency, "EUR");

    // One problem anywhere in the file and no link pilots, however good; the reason names the first problem.
    const qxbridge::ConfigParse faulty =
        qxbridge::ParseBridgeConfig(std::string(qxbridge::testing::kDeskBridge) + "[Markets]\nXNYS=oops\n");
    ASSERT_FALSE(faulty.problems.empty());
    const LinkPlan refused = PlanLink(faulty, "qxpilot:pilot?isin=FR0000120271&mic=XPAR");
    EXPECT_EQ(refused.outcome, LinkOutcome::BadConfig);
    EXPECT_EQ(refused.name, "bad-config");
    EXPECT_FALSE(refused.pilot);
    EXPECT_NE(refused.reason.find("1 problem(s), the first on line 30: \"XNYS\" must be PLACE,MARKET"),
              std::string::npos)
        << refused.reason;
    // An empty file yields bad-config too, with a reason about the whole file rather than one
    // line.
    const LinkPlan empty = PlanLink(qxbridge::ParseBridgeConfig(""), "qxpilot:pilot?isin=FR0000120271");
    EXPECT_EQ(empty.name, "bad-config");
    EXPECT_NE(empty.reason.find("for the whole file"), std::string::npos) << empty.reason;
}

// LinkLogFolder strips surrounding spaces and quotes from LogDir. Drive, UNC, rooted and slashed
// paths are kept as they are, and a relative one is joined to the mapping file's folder without
// doubling a trailing backslash.
TEST(LinkLogTest, TheLogGoesToLogDirElseToTheUsersLocalData) {
    const std::string local = "C:\\Users\\trader\\AppData\\Local";
    const std::string desk = "D:\\Desk";
    struct Case {
        std::string logDir;
        std::string configFolder;
        std::string localAppData;
        std::string folder;
    };
    // With no LogDir, or an empty quoted one, the folder is QXPilot under the local data folder.
    // It is empty when that folder is unknown too.
    const Case cases[] = {
        {"D:\\QXPilot\\logs", desk, local, "D:\\QXPilot\\logs"},
        {"  \"D:\\My Logs\"  ", desk, local, "D:\\My Logs"},
        {"\\\\server\\share\\logs", desk, local, "\\\\server\\share\\logs"},
        {"\\logs", desk, local, "\\logs"},
        {"Z:/unix/logs", desk, local, "Z:/unix/logs"},
        // Relative: beside the mapping file, wherever the shell started the link.
        {"logs", desk, local, "D:\\Desk\\logs"},
        {"..\\logs", desk + "\\", local, "D:\\Desk\\..\\logs"},
        {"logs", "", local, "logs"},
        {"\"\"", desk, local, local + "\\QXPilot"},
        {"", desk, local, local + "\\QXPilot"},
        {"", desk, local + "\\", local + "\\QXPilot"},
        {"", desk, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logDir + " | " + c.configFolder + " | " + c.localAppData);
        EXPECT_EQ(LinkLogFolder(c.logDir, c.configFolder, c.localAppData), c.folder);
    }
}

TEST(LinkLogTest, EachLinkIsOnePrintableLineWhateverItCarries) {
    // The fields are zero-padded into "YYYY-MM-DD hh:mm:ss.mmm", so 7:5:9 and 42 ms print as
    // 07:05:09.042.
    LinkLogRecord record;
    record.year = 2026;
    record.month = 12;
    record.day = 3;
    record.hour = 7;
    record.minute = 5;
    record.second = 9;
    record.millisecond = 42;
    record.pid = 4242;
    record.outcome = "sent";
    record.link = "qxpilot:pilot?isin=FR0000120271&mic=XPAR";
    record.detail = "PilotQuodrix(place=25)";
    EXPECT_EQ(LinkLogLine(record), "2026-12-03 07:05:09.042 pid 4242 sent \"qxpilot:pilot?isin=FR0000120271&mic=XPAR\": "
                                   "PilotQuodrix(place=25)\r\n");

    struct Case {
        std::string link;
        std::string detail;
        std::string shown;  // part of the line
    };
    // Bytes outside printable ASCII, and the quote and backslash, become \xHH. A link's own CR LF
    // therefore cannot start a forged second entry, and a quote cannot close the link early. A
    // 3000-byte ticker makes a 21 + 3000 = 3021-byte link, cut and marked with its size.
    const Case cases[] = {
        {"qxpilot:pilot?isin=X\r\n2026-12-03 07:05:10.000 pid 1 sent \"forged\": x", "reason",
         "\"qxpilot:pilot?isin=X\\x0D\\x0A2026-12-03"},
        {"qxpilot:pilot?name=\"quoted\"\\", "reason", "name=\\x22quoted\\x22\\x5C\""},
        {"qxpilot:pilot?name=Soci\xC3\xA9t\xC3\xA9", "reason", "name=Soci\\xC3\\xA9t\\xC3\\xA9\""},
        {"qxpilot:pilot?isin=X", "two\nlines\x7F\xFF", ": two\\x0Alines\\x7F\\xFF\r\n"},
        {"qxpilot:pilot?ticker=" + std::string(3000, 'T'), "reason", "TTT\"... (3021 bytes): reason"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        record.link = c.link;
        record.detail = c.detail;
        const std::string line = LinkLogLine(record);
        // Every line must end in CR LF and hold nothing but printable ASCII before it.
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        const std::string body = line.substr(0, line.size() - 2);
        for (const char ch : body) {
            const auto byte = static_cast<unsigned char>(ch);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int(byte) << " in " << body;
        }
        EXPECT_NE(line.find(c.shown), std::string::npos) << line;
        // The bound allows for the fixed text, a link cut at kLoggedLinkBytes, and up to four
        // characters per escaped byte of link and detail.
        EXPECT_LE(body.size(), 64 + kLoggedLinkBytes * 4 + 64 + c.detail.size() * 4);
    }
}

// RefusalMessage lays out the outcome, a blank line, the reason, a blank line, the quoted link,
// and where it was logged.
TEST(LinkRefusalMessageTest, TheBoxSaysWhatHappenedAndNoLinkCanWriteInIt) {
    EXPECT_EQ(RefusalMessage("refused (ticker-without-market)", "qxpilot:pilot?ticker=TTE",
                             "ticker \"TTE\" names a listing only with its market", "Logged in C:\\L\\qxpilot-links.log."),
              "This link moved nothing in the terminal: refused (ticker-without-market).\r\n\r\n"
              "ticker \"TTE\" names a listing only with its market\r\n\r\n"
              "Link: \"qxpilot:pilot?ticker=TTE\"\r\n"
              "Logged in C:\\L\\qxpilot-links.log.");

    // A link that would write lines of its own into the box, or flood it, stays one escaped, bounded line.
    struct Case {
        std::string link;
        std::string shown;  // part of the message
    };
    // The first row keeps the percent-encoded text as written, since it is printable, but escapes
    // the raw CR LF that follows it. The long ticker gives 21 + 5000 = 5021 bytes and is cut to
    // kShownLinkBytes.
    const Case cases[] = {
        {"qxpilot:pilot?name=%0D%0A\r\nCall the help desk at 555", "Link: \"qxpilot:pilot?name=%0D%0A\\x0D\\x0ACall"},
        {"qxpilot:pilot?name=\"x\"", "Link: \"qxpilot:pilot?name=\\x22x\\x22\"\r\n"},
        {"qxpilot:pilot?ticker=" + std::string(5000, 'T'), "TTT\"... (5021 bytes)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The reason is escaped the same way, so its newline and control byte stay inside one
        // line.
        const std::string message = RefusalMessage("refused (bad-link)", c.link, "reason\nsplit\x01", "Logged.");
        EXPECT_NE(message.find(c.shown), std::string::npos) << message;
        EXPECT_NE(message.find("\r\n\r\nreason\\x0Asplit\\x01\r\n\r\n"), std::string::npos) << message;
        // Five lines: the outcome, a blank, the reason, a blank, the link; then where it was logged.
        std::size_t breaks = 0;
        // Counting CR LF pairs from two past each match ensures no pair is counted twice, so
        // exactly five pairs mean no link or reason added a line.
        for (std::size_t at = message.find("\r\n"); at != std::string::npos; at = message.find("\r\n", at + 2)) ++breaks;
        EXPECT_EQ(breaks, 5u) << message;
        for (const char ch : message) {
            const auto byte = static_cast<unsigned char>(ch);
            EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || ch == '\r' || ch == '\n') << "byte " << int(byte);
        }
        EXPECT_LE(message.size(), 200 + kShownLinkBytes * 4);
    }
}

// ShowRefusals in the [Links] section turns the box off. Section and key are matched without case
// and may have spaces around the equals sign, and no, False and 0 all mean off.
TEST(LinkRefusalMessageTest, TheMappingFileMayTurnTheBoxOff) {
    struct Case {
        std::string section;
        bool shown;
        std::size_t problems;
    };
    const Case cases[] = {
        {"", true, 0},
        {"[Links]\nShowRefusals=no\n", false, 0},
        {"[links]\nshowrefusals = False\n", false, 0},
        {"[Links]\nShowRefusals=0\n", false, 0},
        {"[Links]\nShowRefusals=yes\n", true, 0},
        // A value with a problem leaves the box on: a refused link must not vanish for want of a spelling.
        {"[Links]\nShowRefusals=never\n", true, 1},
        {"[Links]\nShowRefusal=no\n", true, 1},
    };
    // Each case appends its section to the good desk file, so any problem counted comes from that
    // section alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        const qxbridge::ConfigParse parse = qxbridge::ParseBridgeConfig(std::string(qxbridge::testing::kDeskBridge) + c.section);
        EXPECT_EQ(parse.config.showRefusals, c.shown);
        ASSERT_EQ(parse.problems.size(), c.problems);
        if (c.problems != 0) {
            // A bad value or a misspelt key both count as one problem. A misspelt key is reported
            // as unknown rather than as a bad value, so either message is accepted.
            EXPECT_TRUE(parse.problems[0].reason.find("ShowRefusals must be yes or no") != std::string::npos ||
                        parse.problems[0].reason.find("unknown key") != std::string::npos)
                << parse.problems[0].reason;
        }
    }
}

}  // namespace
