// qxpilot why's reading of a log, on crafted fragments: line layouts, lines cut by a crash, bounded lines,
// the daemon's line texts, and whole logs where runs interleave or end badly.
#include "daemon/piloting/GroupReachedLine.h"
#include "tests/why/OutcomePrinting.h"
#include "tools/qxpilot/WhyAnalysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace why;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Lines as the daemon writes them.
std::string Msg(const char* tag, const std::string& text, const char* time = "04:10:05:859") {
    // Lays out a message line: two-character tag, a blank, the time with a colon before the
    // milliseconds, three blanks, then the text and CR LF. For example, Msg("EE", "x") gives "EE
    // 04:10:05:859   x\r\n". The parser reads that time back as "04:10:05.045"-style, with a dot
    // before the milliseconds.
    return std::string(tag) + " " + time + "   " + text + "\r\n";
}
std::string Trace(int level, const std::string& text, const char* time = "04:10:05:859") {
    // Eight bytes hold the "%2d " head with its terminating NUL for any level these logs use.
    // Levels of one or two characters take the place of the message tag.
    char head[8];
    // The level is right-aligned in two columns. Level 5 gives " 5 ", 12 gives "12 " and -1 gives
    // "-1 ", so the time starts at the same column as in a message line.
    std::snprintf(head, sizeof head, "%2d ", level);
    // Trace lines share the message layout after the head: time, three blanks, text, CR LF.
    return head + std::string(time) + "   " + text + "\r\n";
}
// Eighteen blanks is the width of a full prefix. That is three for the tag and blank, twelve for
// the time and three blanks, so 3 + 12 + 3 = 18, and a plain line's text starts where a message's
// text would.
std::string Plain(const std::string& text) { return std::string(18, ' ') + text + "\r\n"; }
// The start header of one daemon run. Its ProcessID line is what names the run in the report, as
// in "daemon run 1 (process 100)".
std::string Header(int pid) {
    // The header opens with a message line and closes with "Starting QXPilot"; the lines between
    // are plain. Two headers in one log make two runs.
    return Msg("  ", "<start-header>") + Plain("#--------------------------------------------") +
           Plain("# Product Name          : [qxpilotst]") + Plain("#") +
           Plain("# ProcessID             : [" + std::to_string(pid) + "]") +
           Plain("# Process Started       : [2026/12/13 - 04:10:05]") +
           Plain("#--------------------------------------------") + Plain("# notice 2026") +
           Plain("#--------------------------------------------") + Plain("<end-header>") +
           Msg("  ", "Starting QXPilot");
}
// The lines a start request writes. A dump of one rule for place 25, market -1, the received
// request at trace level 0, then three info messages whose texts keep their leading blank.
std::string StartRequest() {
    // The dump's texts end in "\n" before the CR LF. The splitter then yields an extra empty line
    // after each, which ParseLogLine drops.
    return Trace(5, "Dumping the extension read from qxpilot.dat file\n") + Trace(5, "Place [25] market [-1]") +
           Trace(5, "End Dumping\n") + Trace(0, "Request for opening quodrix received from Tolvane") +
           Msg("  ", " QXPROXY_MSG_START message received.") + Msg("  ", " forceStart value is 1") +
           Msg("  ", " Quodrix started on demand");
}
// The lookup line for place 25, market -1 with every other key part DEFAULT. ClassifyLine reads it
// as KeyFound with those five values.
std::string Found() {
    // Left alone, with no "Piloting using" line after it, a request's outcome is UnknownKeyType,
    // as the "a rule without a known key type" case shows.
    return Trace(3, "Piloting key found on : place [25], market [-1], credit class [DEFAULT], underlying [DEFAULT] "
                    "and group [DEFAULT]");
}
// A pilot request handed off with `value`.
std::string Pilot(const std::string& value) {
    // One whole hand-off: lookup, key type Symbol, and the level 1 hand-off line naming the value.
    // Each call adds one request; reaching a window needs Sent lines after it.
    return Found() + Trace(3, "Piloting using Symbol") + Trace(1, "Value that had been sent to Quodrix : [" + value + "]");
}
// One line per window the value reached. Two Sent lines for a request are told as "REACHED 2
// windows".
std::string Sent(const std::string& value) { return Trace(5, "Value sent to quodrix : [" + value + "]"); }
// A pilot request for chosen window kinds handed off with `value`.
std::string WindowsPilot(const std::string& kinds, const std::string& value) {
    // The kinds line comes before the lookup. If no lookup follows it, the request is told as
    // UNKNOWN, since the log ends before its lookup was written.
    return Trace(3, "Pilot request for window kinds [" + kinds + "]") + Pilot(value);
}
// What a daemon that does not tell kinds apart adds after the kinds line.
std::string NotToldApart() {
    // Classified as Other, so a report on such a log must neither count it as a foreign line nor
    // repeat its "told apart" wording.
    return Trace(3, "Window kinds are not told apart yet: the value goes to every registered kind");
}
// The line naming the windows of one group that a value reached, as the daemon writes it.
std::string GroupLine(const std::string& value, const std::string& group, std::set<long> kinds) {
    // Uses the daemon's own GroupReachedLine at its own trace level, so these fragments follow the
    // daemon's wording. The kinds set {1, 6} is told as "Vista,Chart".
    return Trace(kGroupReachedTraceLevel, GroupReachedLine(value, group, kinds));
}
// The two lines of a clean end. A run whose lines stop without them is reported as not having
// closed its log.
std::string Exit() { return Msg("  ", "Exiting QXPilot") + Msg("  ", "Closing log file."); }

// ---- Layouts

struct LayoutCase {
    const char* name;
    std::string physical;
    Layout layout;
    // A severity for Layout::Message, a level for Layout::Trace; -1 and unchecked for the other
    // layouts.
    int severityOrLevel;
    // The time as read back, with a dot before the milliseconds; empty where the layout has no
    // time.
    const char* time;
    // For Layout::Unknown the text is the whole physical line, unchanged.
    const char* text;
};

TEST(WhyLogLine, EachLayoutIsReadWithItsTagLevelTimeAndText) {
    // Tags map to severities "  " 0, "WW" 1, "EE" 2 and "--" 4. Exactly three blanks separate the
    // time from the text, so a fourth stays in the text, as in the info case. A prefix torn short,
    // or one not followed by three blanks, makes the whole line Unknown.
    const LayoutCase cases[] = {
        {"error", "EE 14:03:27:045   The Verid was not found", Layout::Message, 2, "14:03:27.045",
         "The Verid was not found"},
        {"info keeps a leading blank", "   14:03:27:045    Quodrix started on demand", Layout::Message, 0,
         "14:03:27.045", " Quodrix started on demand"},
        {"warning", "WW 00:00:00:000   x", Layout::Message, 1, "00:00:00.000", "x"},
        {"other severity", "-- 23:59:59:999   x", Layout::Message, 4, "23:59:59.999", "x"},
        {"trace 5", " 5 14:03:27:046   Value sent to quodrix : [A]", Layout::Trace, 5, "14:03:27.046",
         "Value sent to quodrix : [A]"},
        {"trace 12", "12 14:03:27:046   t", Layout::Trace, 12, "14:03:27.046", "t"},
        {"trace -1", "-1 14:03:27:046   t", Layout::Trace, -1, "14:03:27.046", "t"},
        {"plain", "                  <end-header>", Layout::Plain, -1, "", "<end-header>"},
        {"torn prefix", "EE 14:03:2", Layout::Unknown, -1, "", "EE 14:03:2"},
        {"no blanks after time", "EE 14:03:27:045 x", Layout::Unknown, -1, "", "EE 14:03:27:045 x"},
        {"foreign", "hello", Layout::Unknown, -1, "", "hello"},
    };
    // Each physical line here holds exactly one prefix, so it must read back as exactly one
    // logical line.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is left at its default, so none of these lines is taken as the
        // file's unended last line.
        const std::vector<LogLine> lines = ParseLogLine(c.physical);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].layout, c.layout);
        // Severity is only checked where the layout gives it meaning; the field's value for other
        // layouts is not part of these cases.
        if (c.layout == Layout::Message) {
            EXPECT_EQ(lines[0].severity, c.severityOrLevel);
        }
        if (c.layout == Layout::Trace) {
            EXPECT_EQ(lines[0].level, c.severityOrLevel);
        }
        EXPECT_EQ(lines[0].time, c.time);
        EXPECT_EQ(lines[0].text, c.text);
        // No piece is cut: no line carries a second prefix and none ends the file.
        EXPECT_FALSE(lines[0].cut);
    }
}

// A crash can leave a line without its end, and the next run's first line is then written on the
// same physical line. The parser finds the second prefix inside the text and splits there.
TEST(WhyLogLine, ALineCutByACrashGivesBackTheLineWrittenOntoIt) {
    // The prefix alone, then the next run's first line on the same physical line.
    auto lines = ParseLogLine("EE 04:10:05:859      04:12:00:000   <start-header>");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].cut);
    EXPECT_EQ(lines[0].layout, Layout::Message);
    // The cut piece had only its prefix written, so its text is empty.
    EXPECT_EQ(lines[0].text, "");
    EXPECT_EQ(lines[1].text, "<start-header>");
    EXPECT_FALSE(lines[1].cut);

    // Cut in the middle of its text.
    lines = ParseLogLine(" 1 04:10:05:859   Value that had been se 5 04:10:05:900   Value sent to quodrix : [A]");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Value that had been se");
    EXPECT_TRUE(lines[0].cut);
    EXPECT_EQ(lines[1].level, 5);
    EXPECT_EQ(lines[1].text, "Value sent to quodrix : [A]");

    // The file ends in a line: the last piece is marked cut.
    lines = ParseLogLine("EE 04:10:05:859   The Verid was n", true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].cut);

    // The dump's own line feed leaves empty lines: no line at all.
    EXPECT_TRUE(ParseLogLine("").empty());
    EXPECT_TRUE(ParseLogLine("\r").empty());
}

// ---- Physical lines, bounded

std::vector<LineSplitter::Line> Split(const std::string& text, std::size_t chunk) {
    LineSplitter splitter;
    std::vector<LineSplitter::Line> lines;
    for (std::size_t at = 0; at < text.size(); at += chunk)
        splitter.feed(std::string_view(text).substr(at, chunk), lines);
    // finish hands over a last line that had no line end, marked cut.
    splitter.finish(lines);
    return lines;
}

TEST(WhyLineSplitter, LinesComeOutTheSameWhateverTheChunksAndAnUnendedLastLineIsCut) {
    // Holds LF after CR, a lone LF, CR CR LF, an empty CR LF line, and an unended last line. A
    // chunk of 1 splits every CR from its LF across feeds, so the splitter must keep a pending CR
    // between feeds.
    const std::string text = "a\r\nb\nc\r\r\n\r\nlast";
    for (std::size_t chunk : {1u, 2u, 3u, 5u, 64u}) {
        SCOPED_TRACE(chunk);
        const auto lines = Split(text, chunk);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0].text, "a");
        EXPECT_EQ(lines[1].text, "b");
        // From "c\r\r\n" only the CR right before the LF goes, leaving "c\r".
        EXPECT_EQ(lines[2].text, "c\r");  // only the CR before the LF goes
        EXPECT_EQ(lines[3].text, "");
        EXPECT_EQ(lines[4].text, "last");
        // An empty line ended by CR LF is complete, so not cut; only the unended "last" is.
        EXPECT_FALSE(lines[3].cut);
        EXPECT_TRUE(lines[4].cut);
    }
}

TEST(WhyLineSplitter, AnEndlessLineIsKeptOnlyUpToTheBoundAndTheNextLineIsWhole) {
    // A line three times the bound plus 7 bytes, then a normal line. The excess must be dropped
    // without breaking the line that follows.
    const std::string text = std::string(kMaxLineBytes * 3 + 7, 'x') + "\r\nnext\r\n";
    for (std::size_t chunk : {1000u, 65536u}) {
        const auto lines = Split(text, chunk);
        ASSERT_EQ(lines.size(), 2u);
        // Only the first kMaxLineBytes bytes are kept and the piece is marked cut; the rest is
        // skipped up to the line end.
        EXPECT_EQ(lines[0].text.size(), kMaxLineBytes);
        EXPECT_TRUE(lines[0].cut);
        EXPECT_EQ(lines[1].text, "next");
        EXPECT_FALSE(lines[1].cut);
    }
}

// ---- Formats and the daemon's lines

TEST(WhyMatchFormat, ValuesAreReadWholeAndEveryLiteralMustMatch) {
    struct Case {
        const char* format;
        const char* text;
        bool matches;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"Value sent to quodrix : [%s]", "Value sent to quodrix : [A]B]", true, {"A]B"}},
        {"Value sent to quodrix : [%s]", "Value sent to quodrix : []", true, {""}},
        {"P (%s): E (%s)", "P (X(1)): E (Unknown error 0x80004005)", true, {"X(1)", "Unknown error 0x80004005"}},
        {"Request %d refused", "Request -3 refused", true, {"-3"}},
        {"Request %d refused", "Request x refused", false, {}},
        {"%lu s", "30 s", true, {"30"}},
        {"%lu s", "-1 s", false, {}},
        {"Exiting QXPilot", "Exiting QXPilot now", false, {}},
        {"Exiting QXPilot", "Exiting QXPilo", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " / " + c.text);
        std::vector<std::string> args;
        // On a failed match only the result is checked; args are compared only for matches.
        EXPECT_EQ(MatchFormat(c.format, c.text, args), c.matches);
        if (c.matches) {
            EXPECT_EQ(args, c.args);
        }
    }
}

// One line of each kind the analyzer acts on, with the values it pulls out. An Other line may
// still carry values, as the Group dump line does. A text in the wrong layout is Unknown, and so
// is a group line whose stated byte length is not its group's length.
TEST(WhyClassify, EveryLineThatBearsOnARequestIsKnownWithItsValues) {
    struct Case {
        std::string line;
        Event event;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {Msg("  ", "<start-header>"), Event::HeaderStart, {}},
        {Plain("# ProcessID             : [380]"), Event::HeaderPid, {"380"}},
        {Plain("#--------------------------------------------"), Event::Other, {}},
        {Msg("WW", "QXPilot already running, Existing."), Event::AlreadyRunning, {}},
        {Msg("  ", "Another QXPilot is still exiting in this session: waiting for it to end"),
         Event::WaitingForPrevious, {}},
        {Trace(0, "Request for opening quodrix received from Tolvane"), Event::StartRequest, {}},
        {Msg("EE", "Invalid Piloting Module: Hologram"), Event::InvalidModule, {"Hologram"}},
        {Msg("EE", "Malformed request 3 ignored: 12 bytes received, 180 expected"), Event::Malformed,
         {"3", "12 bytes received, 180 expected"}},
        {Msg("WW", "Request 3 refused: QXPilot is stopping"), Event::RequestRefusedStopping, {"3"}},
        {Found(), Event::KeyFound, {"25", "-1", "DEFAULT", "DEFAULT", "DEFAULT"}},
        {Msg("EE", "The Verid was not found"), Event::PlaceMarketNotFound, {}},
        {Msg("EE", "The Credit Class [OBL] was not found and no management of default value."),
         Event::CreditClassNotFound, {"OBL"}},
        {Msg("EE", "The underlying [] was not found and no management of default value."),
         Event::UnderlyingNotFound, {""}},
        {Msg("EE", "The group [WAR] was not found and no management of default value."), Event::GroupNotFound,
         {"WAR"}},
        {Trace(3, "Piloting using Isin and Currency values"), Event::UsingIsinCurrency, {}},
        {Trace(1, "Value that had been sent to Quodrix : [ISIN=FR0000120271.PA]"), Event::ValueHandedOff,
         {"ISIN=FR0000120271.PA"}},
        {Trace(2, "Pending value [A] replaced by [B] before it was sent to Quodrix"), Event::PendingReplaced,
         {"A", "B"}},
        {Trace(2, "Piloting Quodrix with [B]"), Event::PassStart, {"B"}},
        {Trace(2, "Piloting pass with [A] stopped: a later value is pending"), Event::PassGaveWay, {"A"}},
        {Trace(0, "Quodrix is not connected..."), Event::Launching, {}},
        {Msg("WW", "Cannot connect to Quodrix: a COM Exception occured (Unknown error 0x80004005)"),
         Event::ConnectFailed, {"Unknown error 0x80004005"}},
        {Msg("  ", "connection to quodrix not established"), Event::NotEstablished, {}},
        {Msg("EE", "Cannot post QXPROXY_MSG_PILOT to the Quodrix proxy thread (system error 1816)"),
         Event::PostFailed, {"QXPROXY_MSG_PILOT", "1816"}},
        {Msg("EE", "Quodrix found not connected, piloting request will not be sent"), Event::NotConnected, {}},
        {Sent("A.P"), Event::ValueSent, {"A.P"}},
        {Msg("EE", "Piloting Quodrix by Symbol (A.P): a COM Exception occured while pilotinga service (Unknown "
                   "error 0x80004005), continuing to pilot other services"),
         Event::WindowFailed, {"A.P", "Unknown error 0x80004005"}},
        {Msg("EE", "Piloting Quodrix by Symbol (A.P): a COM Exception occured (Unknown error 0x80004005)"),
         Event::PassFailed, {"A.P", "Unknown error 0x80004005"}},
        {Msg("EE", " Maximum number of connections to Quodrix reached, abort instruction."),
         Event::MaxReconnections, {}},
        {Msg("EE", "The Quodrix proxy thread made no progress for 30 s, stuck in a call to Quodrix: stopping "
                   "without it"),
         Event::ProxyStalled, {"30", "stopping without it"}},
        {Trace(5, "\t\t\tGroup [WAR]"), Event::Other, {"WAR"}},
        {Msg("EE", "Malformed request 5 ignored: no window kind"), Event::Malformed, {"5", "no window kind"}},
        {Msg("WW", "Request 5 refused: QXPilot is stopping"), Event::RequestRefusedStopping, {"5"}},
        {Trace(3, "Pilot request for window kinds [Vista,FullQuote]"), Event::PilotWindowsRequest,
         {"Vista,FullQuote"}},
        {NotToldApart(), Event::Other, {}},
        {GroupLine("ISIN=FR0000120271.PA", "Trader", {1, 6}), Event::GroupReached,
         {"ISIN=FR0000120271.PA", "Trader", "Vista,Chart"}},
        {Trace(4, "Value [A] sent to group [G] (name of 1 bytes), window kinds [Kind9,Kind-3]"), Event::GroupReached,
         {"A", "G", "Kind9,Kind-3"}},
        // Its length must be the group's: this line is no line of the daemon's.
        {Trace(4, "Value [A] sent to group [G] (name of 2 bytes), window kinds [Chart]"), Event::Unknown, {}},
        {Msg("WW", "Reconnection to Quodrix not made: the Quodrix proxy thread was told to stop; [C1.L] is not sent "
                   "again"),
         Event::Other, {"C1.L"}},
        {Trace(2, "Reconnection to Quodrix not made: a later piloting pass has run since the failure"), Event::Other,
         {"a later piloting pass has run since the failure"}},
        {Msg("  ", "Another QXPilot serves this session now"), Event::Other, {}},
        // The right text with the wrong layout is not the daemon's line.
        {Msg("EE", "Value sent to quodrix : [A]"), Event::Unknown, {}},
        {Msg("EE", "Something else"), Event::Unknown, {}},
    };
    // Each case is built as the daemon writes it, with CR LF.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // ParseLogLine takes a physical line without its CR LF, so the last two bytes are dropped.
        std::string physical = c.line.substr(0, c.line.size() - 2);
        const auto lines = ParseLogLine(physical);
        ASSERT_EQ(lines.size(), 1u);
        // Classification works on a parsed line, so the layout and level count as well as the
        // text.
        const Classified got = ClassifyLine(lines[0]);
        EXPECT_EQ(got.event, c.event);
        EXPECT_EQ(got.args, c.args);
    }
}

// ---- Whole logs

struct LogCase {
    const char* name;
    // The whole log text as the daemon would write it, fed as one string to ExplainLog.
    std::string log;
    std::vector<Outcome> outcomes;         // of every request, in order
    std::vector<std::string> lastSays;     // phrases of the last request's story
    // Whether the report counts the last request as reached; this also drives the command's exit
    // status.
    bool lastReached;
    std::vector<std::string> reportSays;   // phrases of the whole report
    std::vector<std::string> reportNever;  // phrases it must not hold
};

// Each case is a whole log. Its requests' outcomes are checked in order, then phrases that the
// last story and the whole report must and must not hold.
std::vector<LogCase> LogCases() {
    // Sent lines written after a refused second daemon's Exit still belong to run 1, giving
    // "REACHED 2 windows". In the burst, A is reached once, B and C give way, and D is reached
    // three times. In the 2 s case the hand-offs are at 04:10:05:859 and 04:10:07:900, 2.041 s
    // apart, told as "2.0 s later". That gap makes A NotDelivered rather than Superseded.
    return {
        {"a second daemon refused while the first serves, lines interleaved",
         Header(100) + StartRequest() + Pilot("A.P") + Header(200) + Msg("WW", "QXPilot already running, Existing.") +
             Exit() + Sent("A.P") + Sent("A.P") + Exit(),
         {Outcome::Reached},
         {"REACHED 2 windows", "daemon run 1 (process 100)"},
         true,
         {"daemon run 2 (process 200) found a daemon already running"},
         {"crashed"}},
        {"a crash cuts a line, the next run starts on it",
         Header(100) + StartRequest() + Pilot("A.P") + "EE 04:10:06:000   " + Header(300) + StartRequest() +
             Pilot("B.P") + Sent("B.P") + Exit(),
         {Outcome::Unknown, Outcome::Reached},
         {"REACHED 1 window"},
         true,
         {"daemon run 1 (process 100) ended without closing its log", "1 line was cut short",
          "Its daemon ended without closing its log"},
         {}},
        {"the log ends in the middle of a line",
         Header(100) + StartRequest() + Pilot("A.P") + " 5 04:10:06:000   Value sent to qu",
         {Outcome::Unknown},
         {"UNKNOWN"},
         false,
         {"has not closed its log: it still runs, or it crashed", "1 line was cut short"},
         {}},
        {"a replaced pending value and passes that name their value",
         Header(100) + StartRequest() + Pilot("A.P") +
             Found() + Trace(3, "Piloting using Symbol") +
             Trace(2, "Pending value [A.P] replaced by [B.P] before it was sent to Quodrix") +
             Trace(1, "Value that had been sent to Quodrix : [B.P]") + Trace(2, "Piloting Quodrix with [B.P]") +
             Sent("B.P") + Exit(),
         {Outcome::Superseded, Outcome::Reached},
         {"REACHED 1 window"},
         true,
         {"NOT SENT: request 2's value replaced it before the proxy thread took it"},
         {"the log would read the same"}},
        {"a pass that gives way to a later value",
         Header(100) + StartRequest() + Pilot("A.P") + Trace(2, "Piloting Quodrix with [A.P]") + Pilot("B.P") +
             Trace(2, "Piloting pass with [A.P] stopped: a later value is pending") +
             Trace(2, "Piloting Quodrix with [B.P]") + Sent("B.P") + Exit(),
         {Outcome::Superseded, Outcome::Reached},
         {"REACHED 1 window"},
         true,
         {"NOT SENT: its pass stopped for request 2's later value before reaching a window"},
         {}},
        {"a pass that names its value and reaches nothing: no module",
         Header(100) + StartRequest() + Pilot("A.P") + Trace(2, "Piloting Quodrix with [A.P]") +
             Msg("EE", "Invalid Piloting Module: Hologram") + Exit(),
         {Outcome::NotDelivered},
         {"no module was registered", "[Hologram]", "attached to the running terminal"},
         false,
         {},
         {}},
        {"a burst without pass names: the first reached, the rest replaced but the last",
         Header(100) + StartRequest() + Pilot("A.P") + Sent("A.P") + Pilot("B.P") + Pilot("C.P") + Pilot("D.P") +
             Sent("D.P") + Sent("D.P") + Sent("D.P") + Exit(),
         {Outcome::Reached, Outcome::Superseded, Outcome::Superseded, Outcome::Reached},
         {"REACHED 3 windows"},
         true,
         {"NOT SENT: request 4's value replaced it"},
         {"the log would read the same"}},
        {"a value never named by a pass, a later one sent: replaced, or sent while no module was registered",
         Header(100) + StartRequest() + Pilot("A.P") + Pilot("B.P") + Sent("B.P") + Exit(),
         {Outcome::Superseded, Outcome::Reached},
         {"REACHED 1 window"},
         true,
         {"request 2's value, handed off after it, was sent instead", "the log would read the same"},
         {}},
        {"a value never named by a pass, a later one sent 2 s later: no module when its pass ran",
         Header(100) + StartRequest() + Pilot("A.P") +
             Trace(3, "Piloting key found on : place [25], market [-1], credit class [DEFAULT], underlying "
                      "[DEFAULT] and group [DEFAULT]", "04:10:07:900") +
             Trace(3, "Piloting using Symbol", "04:10:07:900") +
             Trace(1, "Value that had been sent to Quodrix : [B.P]", "04:10:07:900") + Sent("B.P") + Exit(),
         {Outcome::NotDelivered, Outcome::Reached},
         {"REACHED 1 window"},
         true,
         {"handed off 2.0 s later, was sent instead: most likely no module was registered"},
         {}},
        {"the pass of an earlier value writes while the next request is being handed off",
         Header(100) + StartRequest() + Pilot("A.P") + Found() + Trace(3, "Piloting using Symbol") + Sent("A.P") +
             Trace(1, "Value that had been sent to Quodrix : [B.P]") + Sent("B.P") + Sent("B.P") + Exit(),
         {Outcome::Reached, Outcome::Reached},
         {"REACHED 2 windows"},
         true,
         {"REACHED 1 window,"},
         {}},
        {"a refused second daemon first in the file, then the lines of the one serving",
         Header(200) + Msg("WW", "QXPilot already running, Existing.") + Exit() + Pilot("A.P") + Sent("A.P"),
         {Outcome::Reached},
         {"REACHED 1 window", "daemon run 2\n"},
         true,
         {"daemon run 1 (process 200) found a daemon already running"},
         {"(process 200)\n  instrument"}},
        {"a pass names the value before the hand-off line is written",
         Header(100) + StartRequest() + Found() + Trace(3, "Piloting using Symbol") + Sent("A.P") +
             Trace(1, "Value that had been sent to Quodrix : [A.P]") + Exit(),
         {Outcome::Reached},
         {"REACHED 1 window"},
         true,
         {},
         {}},
        {"a request after the stop was handled; the next daemon waits for the first to end",
         Header(100) + StartRequest() + Pilot("A.P") + Sent("A.P") + Header(400) +
             Msg("  ", "Another QXPilot is still exiting in this session: waiting for it to end") +
             Msg("WW", "Request 3 refused: QXPilot is stopping") + Exit() + StartRequest() + Pilot("B.P") +
             Sent("B.P"),
         {Outcome::Reached, Outcome::RefusedStopping, Outcome::Reached},
         {"REACHED 1 window", "daemon run 2 (process 400)"},
         true,
         {"came after a stop request was handled", "daemon run 2 (process 400) has not closed its log"},
         {"daemon run 1 (process 100) ended without closing"}},
        {"the pilot message could not be posted",
         Header(100) + StartRequest() + Found() + Trace(3, "Piloting using Symbol") +
             Msg("EE", "Cannot post QXPROXY_MSG_PILOT to the Quodrix proxy thread (system error 1816)") +
             Trace(1, "Value that had been sent to Quodrix : [A.P]") + Exit(),
         {Outcome::NotDelivered},
         {"could not be posted to the proxy thread: QXPROXY_MSG_PILOT (system error 1816)"},
         false,
         {},
         {}},
        {"a log that begins in the middle of a run, with lines of other programs",
         "garbage line\r\n" + Pilot("A.P") + "more garbage\r\n" + Sent("A.P"),
         {Outcome::Reached},
         {"REACHED 1 window"},
         true,
         {"2 lines are not the daemon's"},
         {}},
        {"no start request: the configuration is empty",
         Header(100) + Msg("EE", "The Verid was not found") + Exit(),
         {Outcome::NoRule},
         {"NOTHING SENT: no rule matched; no start request (StartQuodrix)"},
         false,
         {},
         {}},
        {"the configuration holds no rule",
         Header(100) + Trace(0, "Request for opening quodrix received from Tolvane") + Msg("EE", "The Verid was not found") +
             Exit(),
         {Outcome::NoRule},
         {"holds no rule at all", "Windows folder"},
         false,
         {},
         {}},
        {"a malformed pilot record, then a malformed record of another kind",
         Header(100) + StartRequest() + Msg("EE", "Malformed request 3 ignored: 12 bytes received, 180 expected") +
             Msg("EE", "Malformed request 2 ignored: no record") + Exit(),
         {Outcome::Malformed},
         {"the request record was malformed (12 bytes received, 180 expected)", "NOTHING SENT"},
         false,
         {"1 pilot request in 1 daemon run"},
         {}},
        {"a rule without a known key type",
         Header(100) + StartRequest() + Found() + Exit(),
         {Outcome::UnknownKeyType},
         {"none of ISIN, ISIN_CURRENCY, KTVID and SYMBOL"},
         false,
         {},
         {}},
        // Pilot requests for chosen window kinds.
        {"a daemon that names the windows each value reached, group by group",
         Header(100) + StartRequest() + WindowsPilot("Vista,Chart", "A.P") + Sent("A.P") + Sent("A.P") +
             GroupLine("A.P", "Trader", {1, 6}) + Sent("A.P") + GroupLine("A.P", "Desk, [2]", {6}) + Exit(),
         {Outcome::Reached},
         {"kinds       Vista,Chart: only the windows of these kinds",
          "REACHED 3 windows: group [Trader] (Vista,Chart), group [Desk, [2]] (Chart)"},
         true,
         {},
         {"does not name them"}},
        {"a plain pilot request on such a daemon: every kind, the groups named",
         Header(100) + StartRequest() + Pilot("A.P") + Sent("A.P") + GroupLine("A.P", "Trader", {1, 2}) + Exit(),
         {Outcome::Reached},
         {"REACHED 1 window: group [Trader] (Vista,FullQuote)"},
         true,
         {},
         {"kinds ", "does not name them"}},
        {"a group reached twice by one value (the pass after a reconnection) is named once, with all its kinds",
         Header(100) + StartRequest() + WindowsPilot("All", "A.P") + Sent("A.P") + GroupLine("A.P", "Trader", {1}) +
             Sent("A.P") + Sent("A.P") + GroupLine("A.P", "Trader", {1, 5}) + Exit(),
         {Outcome::Reached},
         {"kinds       All: every window of the modules registered",
          "REACHED 3 windows: group [Trader] (Vista,News)\n"},
         true,
         {},
         {}},
        {"an older daemon's log: the windows are not named",
         Header(100) + StartRequest() + Pilot("A.P") + Sent("A.P") + Exit(),
         {Outcome::Reached},
         {"REACHED 1 window, in the groups named after the modules registered (the log does not name them)"},
         true,
         {},
         {"kinds "}},
        {"a pilot for chosen kinds on a daemon that pilots every kind whatever is asked",
         Header(100) + StartRequest() + Trace(3, "Pilot request for window kinds [Chart]") + NotToldApart() +
             Pilot("A.P") + Sent("A.P") + Sent("A.P") + Exit(),
         {Outcome::Reached},
         {"kinds       Chart: only the windows", "REACHED 2 windows, in the groups named after"},
         true,
         {},
         {"not the daemon's", "told apart"}},
        {"a pilot for kinds no module registered: the pass reached nothing",
         Header(100) + StartRequest() + WindowsPilot("News", "A.P") + Trace(2, "Piloting Quodrix with [A.P]") + Exit(),
         {Outcome::NotDelivered},
         {"no module registered any of the kinds asked for (News)"},
         false,
         {},
         {}},
        {"pilot-windows requests refused: a malformed record, an unknown kind, one after the stop",
         Header(100) + StartRequest() + Msg("EE", "Malformed request 5 ignored: 124 bytes received, 128 expected") +
             Msg("EE", "Malformed request 5 ignored: window kinds 0x00000080 hold unknown kinds 0x00000080") +
             Msg("WW", "Request 5 refused: QXPilot is stopping") + Exit(),
         {Outcome::Malformed, Outcome::Malformed, Outcome::RefusedStopping},
         {"came after a stop request was handled"},
         false,
         {"malformed (124 bytes received, 128 expected)",
          "malformed (window kinds 0x00000080 hold unknown kinds 0x00000080)", "3 pilot requests in 1 daemon run"},
         {}},
        {"a kinds line whose lookup line never came",
         Header(100) + StartRequest() + Trace(3, "Pilot request for window kinds [Chart]"),
         {Outcome::Unknown},
         {"kinds       Chart", "UNKNOWN: the log ends before its lookup was written"},
         false,
         {},
         {}},
    };
}

// The daemon's line naming a group's windows reads back whole, whatever its group and value hold.
TEST(WhyMatchGroupReached, TheDaemonsLineReadsBackWholeWhateverTheGroupAndValueHold) {
    // A long group name, 31 bytes, to show that length does not change the reading.
    const std::string lengthy(31, 'M');
    struct Case {
        std::string value;
        std::string group;
        std::set<long> kinds;
        std::string kindsText;
    };
    // Values and groups that hold the line's own literals, brackets and commas must still read
    // back whole. The line states the group's byte length, and the reader holds the group to it.
    // Kinds {9, 1} come out ordered as "Vista,Kind9", and an unknown kind is named by its number,
    // as in Kind-1.
    const Case cases[] = {
        {"ISIN=XS0000000017.PA", "Trader", {1, 6}, "Vista,Chart"},
        {"", "", {5}, "News"},
        {"A.P", lengthy, {1, 2, 3, 4, 5, 6}, "Vista,FullQuote,OrderBook,TimeSales,News,Chart"},
        {"A.P", "Desk] (name of 4 bytes), window kinds [News", {2}, "FullQuote"},
        {"A] sent to group [Trader", "Trader", {6}, "Chart"},
        {"V [x], y", "[a,b]", {9, 1}, "Vista,Kind9"},
        {"]", "]", {3}, "OrderBook"},
        {"Value [", " sent to group [", {4}, "TimeSales"},
        {"12", "34", {-1}, "Kind-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        // Built by the daemon's own function, so the reader is checked against the daemon's
        // format, not against a copy of it.
        const std::string line = GroupReachedLine(c.value, c.group, c.kinds);
        std::vector<std::string> args;
        // MatchGroupReached reads the bare text, without the log prefix.
        ASSERT_TRUE(MatchGroupReached(line, args)) << line;
        EXPECT_THAT(args, ElementsAre(c.value, c.group, c.kindsText));
        // In a log, as a trace line of its level.
        const std::string logged = Trace(kGroupReachedTraceLevel, line);
        // The same line through the whole path, ParseLogLine then ClassifyLine, as it would be met
        // in a log. The CR LF is dropped because ParseLogLine takes a physical line.
        const auto lines = ParseLogLine(logged.substr(0, logged.size() - 2));  // without its CR LF
        ASSERT_EQ(lines.size(), 1u);
        const Classified got = ClassifyLine(lines[0]);
        EXPECT_EQ(got.event, Event::GroupReached);
        EXPECT_THAT(got.args, ElementsAre(c.value, c.group, c.kindsText));
    }
    // Not the line: each part of it missing or wrong.
    for (const char* text : {"Value [A] sent to group [G] (name of 1 bytes), window kinds []",
                             "Value [A] sent to group [G] (name of 1 bytes), window kinds [Vista Chart]",
                             "Value [A] sent to group [G] (name of bytes), window kinds [Vista]",
                             "Value [A] sent to group [G] (name of 5 bytes), window kinds [Vista]",
                             "Value [A] sent to group [G] (name of 1 bytes), window kinds [Vista",
                             "Value A] sent to group [G] (name of 1 bytes), window kinds [Vista]",
                             "Value [A] sent to group G] (name of 1 bytes), window kinds [Vista]",
                             "Value [A] sent to group [G] (name of 123456 bytes), window kinds [Vista]",
                             "Value sent to quodrix : [A]"}) {
        // A fresh vector for each text: a failed match must leave it empty, with no values half
        // read.
        std::vector<std::string> args;
        EXPECT_FALSE(MatchGroupReached(text, args)) << text;
        EXPECT_TRUE(args.empty());
    }
}

TEST(WhyExplainLog, CraftedLogsTellEachRequestsFate) {
    for (const LogCase& c : LogCases()) {
        SCOPED_TRACE(c.name);
        // Up to 100 explanations are kept, more than any crafted log holds, so every request is
        // told.
        const Report report = ExplainLog(c.log, 100);
        std::vector<Outcome> outcomes;
        for (const Explanation& e : report.explanations) outcomes.push_back(e.outcome);
        EXPECT_EQ(outcomes, c.outcomes) << report.text;
        // back() below needs at least one explanation.
        ASSERT_FALSE(report.explanations.empty());
        for (const std::string& phrase : c.lastSays)
            EXPECT_THAT(report.explanations.back().text, HasSubstr(phrase));
        // Checked for every case, reached or not, since the exit status rests on it.
        EXPECT_EQ(report.lastReached, c.lastReached);
        for (const std::string& phrase : c.reportSays) EXPECT_THAT(report.text, HasSubstr(phrase));
        for (const std::string& phrase : c.reportNever) EXPECT_THAT(report.text, Not(HasSubstr(phrase)));
    }
}

TEST(WhyExplainLog, AHugeLogKeepsOnlyTheRequestsAskedForAndCountsThemAll) {
    // A single run with 5000 requests, each reached by one window.
    std::string log = Header(100) + StartRequest();
    for (int i = 0; i < 5000; ++i) log += Pilot("V" + std::to_string(i)) + Sent("V" + std::to_string(i));
    // Only the last 3 are explained, but the summary still counts all 5000.
    const Report report = ExplainLog(log, 3);
    EXPECT_EQ(report.summary.requests, 5000);
    ASSERT_EQ(report.explanations.size(), 3u);
    // Requests are numbered from 1, so the last three are 4998, 4999 and 5000.
    EXPECT_EQ(report.explanations.front().number, 4998);
    EXPECT_THAT(report.explanations.back().text, HasSubstr("[V4999]"));
    EXPECT_TRUE(report.lastReached);
    // The report's first line tells both the total and how many follow.
    EXPECT_THAT(report.text, HasSubstr("5000 pilot requests in 1 daemon run; the last 3 below"));
}

TEST(WhyExplainLog, AnEmptyLogHasNoRequestAndDoesNotCountAsReached) {
    // With no line at all there is no last request, so lastReached stays false.
    const Report report = ExplainLog("", 10);
    EXPECT_TRUE(report.explanations.empty());
    EXPECT_FALSE(report.lastReached);
    EXPECT_THAT(report.text, HasSubstr("No pilot request in this log."));
}

}  // namespace
