/*
 * Turns raw log text into classified events. LineSplitter cuts byte chunks into physical lines
 * capped at kMaxLineBytes. ParseLogLine splits a physical line wherever another line's prefix
 * starts inside it, and ParseOne reads each piece's 18-character prefix into layout, time and
 * severity or level. ClassifyLine then matches the text against the daemon's printf-style formats
 * through MatchFormat, or MatchGroupReached for the one line whose group name is length-prefixed,
 * giving an Event and its arguments. Calls go splitter, then ParseLogLine per line, then
 * ClassifyLine per piece; only the splitter keeps state between calls, and finish ends it.
 */
#include "tools/qxpilot/WhyLog.h"

#include <array>
#include <cctype>

namespace why {

namespace {

// Two-character tag or level, one blank, the 12-character time and three blanks: 2 + 1 + 12 + 3 =
// 18 characters before the text.
constexpr std::size_t kPrefixLength = 18;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM:SS:mmm" at `at` (12 characters), followed by three blanks.
bool TimeAt(std::string_view s, std::size_t at) {
    // The 12 time characters and the three blanks after them must all be present before any of
    // them is read.
    if (s.size() < at + 15) return false;
    static constexpr char kShape[] = "dd:dd:dd:ddd   ";
    for (std::size_t i = 0; i < 15; ++i) {
        const char c = s[at + i];
        // A 'd' in the shape accepts any digit; every other shape character must appear as it is.
        if (kShape[i] == 'd' ? !IsDigit(c) : c != kShape[i]) return false;
    }
    return true;
}

bool IsTag(std::string_view two) {
    return two == "  " || two == "WW" || two == "EE" || two == "FF" || two == "--";
}

// A trace level as "%2d": " 5", "12", "-1".
bool IsLevel(std::string_view two) {
    // "  " never passes here, since the second character must be a digit, so no prefix is both a
    // tag and a level.
    return (two[0] == ' ' || two[0] == '-' || IsDigit(two[0])) && IsDigit(two[1]);
}

// A message or trace prefix starting at `at`.
bool PrefixAt(std::string_view s, std::size_t at) {
    // The size is checked first so that s[at + 2] and TimeAt stay inside the string; the time
    // begins three characters after the tag.
    if (s.size() < at + kPrefixLength || s[at + 2] != ' ' || !TimeAt(s, at + 3)) return false;
    const std::string_view two = s.substr(at, 2);
    return IsTag(two) || IsLevel(two);
}

LogLine ParseOne(std::string_view s) {
    LogLine line;
    if (PrefixAt(s, 0)) {
        const std::string_view two = s.substr(0, 2);
        const std::string_view t = s.substr(3, 12);
        // "HH:MM:SS:mmm" becomes "HH:MM:SS.mmm": the colon at offset 8 is replaced by a dot.
        line.time = std::string(t.substr(0, 8)) + "." + std::string(t.substr(9, 3));
        line.text = std::string(s.substr(kPrefixLength));
        if (IsTag(two)) {
            line.layout = Layout::Message;
            // Severity follows the order of IsTag: blank 0, WW 1, EE 2, FF 3, "--" 4.
            line.severity = two == "  " ? 0 : two == "WW" ? 1 : two == "EE" ? 2 : two == "FF" ? 3 : 4;
        } else {
            line.layout = Layout::Trace;
            // The units digit carries the sign and a digit in front adds tens: "12" gives 2 + 10 =
            // 12, " 5" gives 5, "-1" gives -1 * 1 + 0 = -1.
            line.level = (two[0] == '-' ? -1 : 1) * (two[1] - '0') + (IsDigit(two[0]) ? (two[0] - '0') * 10 : 0);
        }
        return line;
    }
    // Eighteen blanks where a prefix would stand mark a continuation line, such as the header's;
    // its text is what follows them.
    if (s.size() >= kPrefixLength && s.substr(0, kPrefixLength).find_first_not_of(' ') == std::string_view::npos) {
        line.layout = Layout::Plain;
        line.text = std::string(s.substr(kPrefixLength));
        return line;
    }
    // Anything else keeps the whole line as text and LogLine's initial layout.
    line.text = std::string(s);
    return line;
}

}  // namespace

// Chunks may break a line anywhere; m_pending carries a line's start across calls until its line
// feed arrives.
void LineSplitter::feed(std::string_view chunk, std::vector<Line>& out) {
    while (!chunk.empty()) {
        const std::size_t lf = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, lf);
        if (!m_overlong) {
            // m_pending never holds more than kMaxLineBytes, since it is emitted as soon as it
            // would overflow, so this subtraction cannot wrap.
            const std::size_t room = kMaxLineBytes - m_pending.size();
            // A piece that fits exactly is kept whole; one byte more emits the first kMaxLineBytes
            // bytes at once, marked cut, and m_overlong drops the rest of that line, across later
            // chunks, until its line feed.
            if (piece.size() > room) {
                m_pending.append(piece.substr(0, room));
                if (!m_pending.empty() && m_pending.back() == '\r') m_pending.pop_back();
                out.push_back({std::move(m_pending), true});
                m_pending.clear();
                m_overlong = true;
            } else {
                m_pending.append(piece);
            }
        }
        // No line feed in what remains: the piece stays pending for the next chunk.
        if (lf == std::string_view::npos) return;
        // An overlong line was already emitted at the cap, so its line feed emits nothing more.
        if (!m_overlong) {
            // For CRLF logs the CR before the line feed is dropped, so "abc\r\n" gives "abc".
            if (!m_pending.empty() && m_pending.back() == '\r') m_pending.pop_back();
            out.push_back({std::move(m_pending), false});
        }
        m_pending.clear();
        m_overlong = false;
        // lf + 1 skips the line feed; a line feed ending the chunk leaves it empty and ends the
        // loop.
        chunk.remove_prefix(lf + 1);
    }
}

void LineSplitter::finish(std::vector<Line>& out) {
    // Text left without a line feed is emitted flagged cut; after an overlong line nothing is left
    // to emit.
    if (!m_overlong && !m_pending.empty()) out.push_back({std::move(m_pending), true});
    m_pending.clear();
    m_overlong = false;
}

// physicalCut is the splitter's flag for this line: only the last piece inherits it, every earlier
// piece is flagged cut because the next prefix ends it.
std::vector<LogLine> ParseLogLine(std::string_view physical, bool physicalCut) {
    std::vector<LogLine> lines;
    while (!physical.empty()) {
        // The dump's own line feed leaves an empty line behind; a lone CR is no line either.
        if (physical.find_first_not_of("\r") == std::string_view::npos) break;
        // Another line written onto this one: the earliest place after the first character where a prefix
        // starts ends this line there.
        std::size_t next = std::string_view::npos;
        // Starting at 1 keeps the line's own prefix at 0 from splitting it; the bound keeps at + 5
        // and the full prefix inside the line.
        for (std::size_t at = 1; at + kPrefixLength <= physical.size(); ++at) {
            // Cheap checks first, the blank after the tag and the time's first colon (two and five
            // characters past at), before the full PrefixAt test.
            if (physical[at + 2] == ' ' && physical[at + 5] == ':' && PrefixAt(physical, at)) {
                next = at;
                break;
            }
        }
        // With next at npos, substr takes the rest of the line.
        LogLine line = ParseOne(physical.substr(0, next));
        if (next == std::string_view::npos) {
            line.cut = physicalCut;
            lines.push_back(std::move(line));
            break;
        }
        line.cut = true;
        lines.push_back(std::move(line));
        // The remaining piece starts at the prefix found, so the next round parses it from
        // position 0.
        physical.remove_prefix(next);
    }
    return lines;
}

// Matches the whole text against a printf-style format, appending each conversion's text to args;
// on failure args is as it was on entry. Example: "Place [%d] market [%d]" against "Place [3]
// market [12]" appends "3" and "12".
bool MatchFormat(std::string_view format, std::string_view text, std::vector<std::string>& args) {
    // Format used up: a match only if the text is used up too, so extra text or a missing trailing
    // blank fails.
    if (format.empty()) return text.empty();
    if (format[0] != '%') {
        // The literal runs to the next '%' or to the end of the format; a shorter text compares
        // unequal and fails.
        const std::size_t literal = std::min(format.find('%'), format.size());
        if (text.substr(0, literal) != format.substr(0, literal)) return false;
        return MatchFormat(format.substr(literal), text.substr(literal), args);
    }
    // A conversion: %s, or a number (%d, %u, %lu, %llu).
    std::size_t at = 1;
    while (at < format.size() && format[at] == 'l') ++at;
    // A '%' or "%l" ending the format matches nothing.
    if (at >= format.size()) return false;
    const char conversion = format[at];
    const std::string_view rest = format.substr(at + 1);
    if (conversion == 's') {
        // %s tries the shortest text first and grows until the rest matches: "[%s]" against
        // "[a]b]" fails with "a" (text "b]" is left over) and succeeds with "a]b".
        for (std::size_t length = 0; length <= text.size(); ++length) {
            const std::size_t mark = args.size();
            args.emplace_back(text.substr(0, length));
            if (MatchFormat(rest, text.substr(length), args)) return true;
            // Drops whatever the failed attempt appended, deeper conversions' arguments included.
            args.resize(mark);
        }
        return false;
    }
    // Only s, d and u, after any number of 'l's, are read; any other conversion fails the match.
    if (conversion != 'd' && conversion != 'u') return false;
    std::size_t length = 0;
    // Only %d takes a leading minus; the digits are then taken greedily with no shorter retry.
    if (conversion == 'd' && !text.empty() && text[0] == '-') ++length;
    const std::size_t digits = length;
    while (length < text.size() && IsDigit(text[length])) ++length;
    // A lone "-" or no digit at all is no number.
    if (length == digits) return false;
    args.emplace_back(text.substr(0, length));
    if (MatchFormat(rest, text.substr(length), args)) return true;
    args.pop_back();
    return false;
}

// Reads "Value [v] sent to group [g] (name of n bytes), window kinds [k]" from its end, as value
// and group may hold brackets: the group is exactly n bytes and the value is what lies between
// "Value [" and "] sent to group [". Example: "Value [A1] sent to group [x]y] (name of 3 bytes),
// window kinds [Chart]" appends "A1", "x]y" and "Chart".
bool MatchGroupReached(std::string_view text, std::vector<std::string>& args) {
    constexpr std::string_view kHead = "Value [";
    constexpr std::string_view kGroup = "] sent to group [";
    constexpr std::string_view kLength = "] (name of ";
    constexpr std::string_view kKinds = " bytes), window kinds [";
    auto dropSuffix = [](std::string_view& rest, std::string_view suffix) {
        if (rest.size() < suffix.size() || rest.substr(rest.size() - suffix.size()) != suffix) return false;
        rest.remove_suffix(suffix.size());
        return true;
    };
    if (text.empty() || text.back() != ']') return false;
    std::string_view rest = text.substr(0, text.size() - 1);
    // The kinds: the text after the last '[', which none of their names holds.
    const std::size_t open = rest.rfind('[');
    if (open == std::string_view::npos) return false;
    const std::string_view kinds = rest.substr(open + 1);
    if (kinds.empty()) return false;
    // Any character outside letters, digits, '-' and ',' means the last '[' did not open the
    // kinds.
    for (char c : kinds) {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == ',';
        if (!word) return false;
    }
    // The '[' is kept because the suffix dropped next ends with it.
    rest = rest.substr(0, open + 1);
    if (!dropSuffix(rest, kKinds)) return false;
    // The group's length in bytes, right before; at most five digits (a module name has 31).
    std::size_t digits = 0;
    while (digits < rest.size() && IsDigit(rest[rest.size() - 1 - digits])) ++digits;
    // Five digits bound the length at 99999, so the sum below cannot overflow.
    if (digits == 0 || digits > 5) return false;
    std::size_t length = 0;
    for (char c : rest.substr(rest.size() - digits)) length = length * 10 + static_cast<std::size_t>(c - '0');
    rest.remove_suffix(digits);
    // A length longer than what is left cannot be the group's.
    if (!dropSuffix(rest, kLength) || rest.size() < length) return false;
    const std::string_view group = rest.substr(rest.size() - length);
    rest.remove_suffix(length);
    if (!dropSuffix(rest, kGroup) || rest.size() < kHead.size() || rest.substr(0, kHead.size()) != kHead) return false;
    // Nothing is appended until every check has passed, so a failed match leaves args untouched.
    args.emplace_back(rest.substr(kHead.size()));
    args.emplace_back(group);
    args.emplace_back(kinds);
    return true;
}

namespace {

// One daemon line: the event it stands for, the layout its prefix must have and its text as a
// format for MatchFormat.
struct Pattern {
    Event event;
    Layout layout;
    const char* format;
};

// Every line the daemon writes, as it writes it (and, apart, the line naming a group's windows: see
// MatchGroupReached). Lines marked "(stop handling)", the four lines of the restart, post and burst handling and
// the lines of pilot-windows requests are written by newer daemons only; reading them here costs nothing with
// older logs.
constexpr Pattern kPatterns[] = {
    // Header
    {Event::HeaderStart, Layout::Message, "<start-header>"},
    {Event::HeaderPid, Layout::Plain, "# ProcessID             : [%d]"},
    {Event::HeaderStarted, Layout::Plain, "# Process Started       : [%s]"},
    {Event::HeaderEnd, Layout::Plain, "<end-header>"},
    // Lifecycle
    {Event::Starting, Layout::Message, "Starting QXPilot"},
    {Event::AlreadyRunning, Layout::Message, "QXPilot already running, Existing."},
    {Event::WaitingForPrevious, Layout::Message,
     "Another QXPilot is still exiting in this session: waiting for it to end"},
    {Event::Other, Layout::Message, "Another QXPilot serves this session now"},
    {Event::Other, Layout::Message, "Another QXPilot holds this session without serving it after %lu s"},
    {Event::Exiting, Layout::Message, "Exiting QXPilot"},
    {Event::ClosingLog, Layout::Message, "Closing log file."},
    {Event::WindowDestroyed, Layout::Message, "Control window destroyed, stopping QXPilot"},
    {Event::NoControlWindow, Layout::Message, "Cannot register the window class %s (error %lu)"},
    {Event::NoControlWindow, Layout::Message, "Cannot create the control window (error %lu)"},
    // Requests
    {Event::StartRequest, Layout::Trace, "Request for opening quodrix received from Tolvane"},
    {Event::StartedOnDemand, Layout::Message, " Quodrix started on demand"},
    {Event::InvalidModule, Layout::Message, "Invalid Piloting Module: %s"},
    {Event::Malformed, Layout::Message, "Malformed request %lu ignored: %s"},
    {Event::RequestRefusedStopping, Layout::Message, "Request %d refused: QXPilot is stopping"},
    // A pilot-windows request (code 5): its kinds, then its lookup as a pilot request's. The second line is
    // written only by daemons that pilot every registered kind whatever the kinds asked for.
    {Event::PilotWindowsRequest, Layout::Trace, "Pilot request for window kinds [%s]"},
    {Event::Other, Layout::Trace, "Window kinds are not told apart yet: the value goes to every registered kind"},
    // Configuration
    {Event::ConfigDump, Layout::Trace, "Dumping the extension read from qxpilot.dat file"},
    {Event::ConfigDumpEnd, Layout::Trace, "End Dumping"},
    {Event::ConfigPlace, Layout::Trace, "Place [%d] market [%d]"},
    {Event::Other, Layout::Trace, "\tCredit Class [%s]"},
    {Event::Other, Layout::Trace, "\t\tUnderlying [%s]"},
    {Event::Other, Layout::Trace, "\t\t\tGroup [%s]"},
    {Event::Other, Layout::Trace, "\t\t\t\tExtension [%s]"},
    {Event::Other, Layout::Trace, "\t\t\t\tSymbol [%s]"},
    {Event::Other, Layout::Message,
     "Invalid Piloting Key <%s>, should be one of the following : ISIN, ISIN_CURRENCY, SYMBOL"},
    {Event::Other, Layout::Message,
     "No management of default %s for Place %d, : some of the instruments may not be piloted as it should be"},
    {Event::Other, Layout::Message,
     "The piloting Key is redundant, please check section [%s], another section contains the same keys for the "
     "same place [%d]"},
    {Event::Other, Layout::Message, "Section [%s] skipped: %s"},
    {Event::Other, Layout::Message, "Not enough memory to read every section name of %s"},
    // Lookup, value, hand-off
    {Event::KeyFound, Layout::Trace,
     "Piloting key found on : place [%d], market [%d], credit class [%s], underlying [%s] and group [%s]"},
    {Event::PlaceMarketNotFound, Layout::Message, "The Verid was not found"},
    {Event::CreditClassNotFound, Layout::Message,
     "The Credit Class [%s] was not found and no management of default value."},
    {Event::UnderlyingNotFound, Layout::Message,
     "The underlying [%s] was not found and no management of default value."},
    {Event::GroupNotFound, Layout::Message, "The group [%s] was not found and no management of default value."},
    {Event::UsingIsin, Layout::Trace, "Piloting using Isin value"},
    {Event::UsingIsinCurrency, Layout::Trace, "Piloting using Isin and Currency values"},
    {Event::UsingKtvid, Layout::Trace, "Piloting using KTVID"},
    {Event::UsingSymbol, Layout::Trace, "Piloting using Symbol"},
    {Event::ValueHandedOff, Layout::Trace, "Value that had been sent to Quodrix : [%s]"},
    {Event::PendingReplaced, Layout::Trace, "Pending value [%s] replaced by [%s] before it was sent to Quodrix"},
    // Proxy thread: start, connection, launch
    {Event::ProxyStart, Layout::Message, " QXPROXY_MSG_START message received."},
    {Event::Other, Layout::Message, " forceStart value is %d"},
    {Event::Launching, Layout::Trace, "Quodrix is not connected..."},
    {Event::Other, Layout::Message, "Launch Quodrix at start up is checked, trying to connect Quodrix ... "},
    {Event::Other, Layout::Message,
     "Force Start value set to (%d) as parameter for function Init (qxlink), trying to connect Quodrix ..."},
    {Event::AddressLine, Layout::Message, "IP Address defined in general settings : %s "},
    {Event::Other, Layout::Message, "Port defined in general settings : %d "},
    {Event::ConnectFailed, Layout::Message, "Cannot connect to Quodrix: a COM Exception occured (%s)"},
    {Event::NotEstablished, Layout::Message, "connection to quodrix not established"},
    {Event::CoInitFailed, Layout::Message, "CoInitialize failed (%s)"},
    {Event::ProxyNotStarted, Layout::Message, "Cannot start the Quodrix proxy thread: %s"},
    {Event::PostFailed, Layout::Message, "Cannot post %s to the Quodrix proxy thread (system error %lu)"},
    // Piloting passes
    {Event::PassStart, Layout::Trace, "Piloting Quodrix with [%s]"},
    {Event::PassGaveWay, Layout::Trace, "Piloting pass with [%s] stopped: a later value is pending"},
    {Event::Other, Layout::Message, "Starting a new Quodrix proxy thread for the value the last one did not send"},
    {Event::Other, Layout::Message, "Cannot post %s to the control window (system error %lu)"},
    {Event::Other, Layout::Message, "Request %lu could not be handled (%s)"},
    {Event::Other, Layout::Message,
     "%u log line(s) could not be written: the log file stayed locked by another process for more than %lu ms"},
    {Event::NotConnected, Layout::Message, "Quodrix found not connected, piloting request will not be sent"},
    {Event::ValueSent, Layout::Trace, "Value sent to quodrix : [%s]"},
    {Event::WindowFailed, Layout::Message,
     "Piloting Quodrix by Symbol (%s): a COM Exception occured while pilotinga service (%s), continuing to pilot "
     "other services"},
    {Event::PassFailed, Layout::Message, "Piloting Quodrix by Symbol (%s): a COM Exception occured (%s)"},
    {Event::Reconnecting, Layout::Message, "RPC Error, trying to disconnect from Quodrix and connect again..."},
    {Event::MaxReconnections, Layout::Message,
     " Maximum number of connections to Quodrix reached, abort instruction."},
    {Event::TerminalClosing, Layout::Trace, "Quodrix is beeing closed"},
    {Event::Other, Layout::Message,
     "Reconnection to Quodrix not made: the Quodrix proxy thread was told to stop; [%s] is not sent again"},
    {Event::Other, Layout::Trace, "Reconnection to Quodrix not made: %s"},
    {Event::Other, Layout::Message, "Stopping the Quodrix proxy thread failed (%s)"},
    {Event::DisposeFailed, Layout::Message, "Disposing Quodrix Connection: a COM Exception occured (%s)"},
    {Event::ProxyException, Layout::Message,
     "A unknow Exception occured in the Quodrix proxy thread! Thread will now exit. Another thread will be "
     "created for the next command."},
    {Event::ProxyStalled, Layout::Message,
     "The Quodrix proxy thread made no progress for %lu s, stuck in a call to Quodrix: %s"},
};

}  // namespace

// Tries the group line on trace lines only, then kPatterns in table order among those of the
// line's own layout; the first format matching the whole text gives the event and its arguments,
// and several known lines map to Event::Other.
Classified ClassifyLine(const LogLine& line) {
    Classified result;
    // Lines without a recognised prefix get the result as constructed, with no arguments.
    if (line.layout == Layout::Unknown) return result;
    // Checked before the table, since its group is read by length, which MatchFormat cannot do.
    if (line.layout == Layout::Trace && MatchGroupReached(line.text, result.args)) {
        result.event = Event::GroupReached;
        return result;
    }
    // A plain line that is not one of the header's lines is one of its decorations ("#---", the notice).
    for (const Pattern& p : kPatterns) {
        if (p.layout != line.layout) continue;
        std::vector<std::string> args;
        // The text must match exactly, leading and trailing blanks included, as in " Quodrix
        // started on demand" or "IP Address defined in general settings : %s ".
        if (MatchFormat(p.format, line.text, args)) {
            result.event = p.event;
            result.args = std::move(args);
            return result;
        }
    }
    // Only plain lines fall back to Other; an unmatched message or trace line keeps the result's
    // initial event.
    if (line.layout == Layout::Plain) result.event = Event::Other;
    return result;
}

}  // namespace why
