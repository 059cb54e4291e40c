// Reading the daemon's log as it writes it: physical lines (bounded), their layouts, and what each line says.
// Pure: text in, records out; no file access here (qxpilot why does the reading).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace why {

// The longest physical line kept: the daemon's prefix (18), its longest text (15,997) and CR LF, with room to
// spare. Longer lines are cut there and the rest of them skipped, so one endless line costs no more memory.
constexpr std::size_t kMaxLineBytes = 16 * 1024 + 64;

// Splits a byte stream into physical lines ended by LF (a CR before it removed). Lines longer than
// kMaxLineBytes are cut there and marked; a last line without LF (a crash while writing) comes out of
// finish(), marked cut as well.
class LineSplitter {
public:
    struct Line {
        std::string text;
        bool cut = false;  // cut here, not ended by LF
    };
    // Appends the complete lines found in `chunk` to `out`.
    void feed(std::string_view chunk, std::vector<Line>& out);
    // The unfinished last line, if any.
    void finish(std::vector<Line>& out);

private:
    std::string m_pending;
    bool m_overlong = false;  // the current line passed the bound; its rest is skipped up to the next LF
};

// The three layouts of a line, and what is left when none fits.
enum class Layout {
    Message,  // tag, blank, time, three blanks, text
    Trace,    // level in two characters, blank, time, three blanks, text
    Plain,    // 18 blanks, text (header lines)
    Unknown,  // no layout: a line torn by a crash or by another writer, or not the daemon's
};

struct LogLine {
    Layout layout = Layout::Unknown;
    int severity = -1;  // Message: 0 info, 1 WW, 2 EE, 3 FF, 4 for "--"
    int level = -1;     // Trace
    std::string time;   // "HH:MM:SS.mmm", empty for Plain and Unknown
    std::string text;   // after the 18-character prefix (the whole line for Unknown)
    bool cut = false;   // the line stopped short: another line began in it, or the file ended in it
};

// One physical line as one or more log lines: when a line was cut by a crash (or a writer that died between
// the two writes of a line) and the next run's first line was written onto it, the second line is found in
// it and given back on its own.
std::vector<LogLine> ParseLogLine(std::string_view physical, bool physicalCut = false);

// What a line says, for the lines that matter to a pilot request's fate; every text the daemon writes is in
// the table of WhyLog.cpp.
enum class Event {
    Other,  // a known line that does not bear on piloting (configuration warnings, dump details...)
    Unknown,
    // Header and lifecycle
    HeaderStart,
    HeaderPid,
    HeaderStarted,
    HeaderEnd,
    Starting,
    AlreadyRunning,
    WaitingForPrevious,
    Exiting,
    ClosingLog,
    WindowDestroyed,
    NoControlWindow,
    // Requests
    StartRequest,
    StartedOnDemand,
    ConfigDump,
    ConfigDumpEnd,
    ConfigPlace,
    InvalidModule,
    Malformed,
    RequestRefusedStopping,
    PilotWindowsRequest,  // a pilot request for chosen window kinds: the kinds, before its lookup's line
    // Lookup and value
    KeyFound,
    PlaceMarketNotFound,
    CreditClassNotFound,
    UnderlyingNotFound,
    GroupNotFound,
    UsingIsin,
    UsingIsinCurrency,
    UsingKtvid,
    UsingSymbol,
    ValueHandedOff,
    PendingReplaced,
    PassGaveWay,
    // Proxy thread and terminal
    ProxyStart,
    Launching,
    AddressLine,
    ConnectFailed,
    NotEstablished,
    CoInitFailed,
    ProxyNotStarted,
    PostFailed,
    PassStart,
    NotConnected,
    ValueSent,
    GroupReached,  // the windows of one group that took a value: the value, the group, their kinds
    WindowFailed,
    PassFailed,
    Reconnecting,
    MaxReconnections,
    TerminalClosing,
    DisposeFailed,
    ProxyException,
    ProxyStalled,
};

struct Classified {
    Event event = Event::Unknown;
    std::vector<std::string> args;  // the values of the line's %s / %d / %lu, in order
};

// Which line of the daemon this is, with its variable parts.
Classified ClassifyLine(const LogLine& line);

// Matches `text` against a printf format made of literal text, %s, %d, %u, %lu and %llu; on success gives the
// values. %s takes the shortest text that lets the rest match, so a value holding "]" or ")" still reads whole.
bool MatchFormat(std::string_view format, std::string_view text, std::vector<std::string>& args);

// The line naming the windows of one group that a value reached:
//   Value [<value>] sent to group [<group>] (name of <N> bytes), window kinds [<kinds>]
// read from its end: the kinds (names, "Kind<code>", commas; never a bracket), then the group by its length,
// then the value, so that a group or a value holding brackets, commas or this very text reads whole. On
// success gives the value, the group and the kinds.
bool MatchGroupReached(std::string_view text, std::vector<std::string>& args);

}  // namespace why
