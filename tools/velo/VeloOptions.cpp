/*
 * Turns Velo.exe's command line into VeloOptions, checks each option's value, and keeps the fault
 * rules that make chosen COM calls fail, answer late or hang. ParseVeloOptions walks the arguments
 * once. Switches such as /RegServer and -Embedding set the command or a flag. Each -- option goes
 * to a helper that returns an empty string on success or an error text, and the first error stops
 * the parse. Options that shape the server are also copied into serverArguments so that /RegServer
 * can record them. At run time FaultTable counts the calls that match each rule, under one lock:
 * check answers for the fail rules, and pacing answers for the delay and hang rules.
 */
#include "tools/velo/VeloOptions.h"

#include "tools/velo/VeloText.h"

#include <algorithm>
#include <cstring>

namespace velo {

namespace {

// Index i holds the name of kind i + 1. KindFromText reads these names and KindName writes them,
// so the two stay inverse for kinds 1 to 6.
const char* const kKindNames[] = {"Vista", "FullQuote", "OrderBook", "TimeSales", "News", "Chart"};

// Compares the whole text without regard to case: the lengths must be equal and _stricmp must
// report a match.
bool EqualsNoCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && _stricmp(a.c_str(), b) == 0;
}

// A lone "/" or "-" never matches. Otherwise the rest of the argument must equal the name in any
// case, so "-embedding" and "/REGSERVER" both count.
bool IsSwitch(const std::string& argument, const char* name) {
    // COM starts servers with "-Embedding"; people type "/RegServer" or "-regserver".
    return argument.size() > 1 && (argument[0] == '/' || argument[0] == '-') &&
           EqualsNoCase(argument.substr(1), name);
}

// Splits at every separator and keeps empty parts. For example "a,,b" gives "a", "" and "b", and
// an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Keeps the low 32 bits of the integer and reads them as a signed HRESULT. So 0x80004005, which is
// above the positive range of a 32-bit int, still comes out as that HRESULT.
std::optional<HRESULT> ParseHresult(const std::string& text) {
    auto value = ParseInteger(text);
    if (!value) return std::nullopt;
    return static_cast<HRESULT>(static_cast<std::uint32_t>(*value));
}

// A rule's call is checked with CallMatches against each listed call. So "*" passes, and "*.Pilot"
// passes because listed calls such as IVistaWindow.Pilot end in ".Pilot".
bool KnownCall(const std::string& call) {
    const auto& calls = FaultableCalls();
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& known) { return CallMatches(call, known); });
}

// CALL[:KEY][@N] of a rule; the option's name goes into the error texts.
std::string ParseCallPattern(const std::string& option, std::string left, FaultSpec& fault) {
    // The call number follows the last '@', so a key may itself hold '@'. "@0" and text that is
    // not a number are refused. With no '@' the rule's nth is left alone, and fires treats 0 as
    // every matching call.
    auto at = left.rfind('@');
    if (at != std::string::npos) {
        auto nth = ParseInteger(left.substr(at + 1));
        if (!nth || *nth < 1) return option + ": bad call number in " + left;
        fault.nth = static_cast<unsigned>(*nth);
        left.erase(at);
    }
    // The key runs from the first ':' to the end, so it may hold further colons. For example
    // "IGroup.Activate:G2@3" gives call IGroup.Activate, key G2 and nth 3.
    auto colon = left.find(':');
    if (colon != std::string::npos) {
        fault.key = left.substr(colon + 1);
        left.erase(colon);
    }
    fault.call = left;
    // The call is checked only after the key and the number have been stripped off, so
    // "*.Pilot:G1W2" is checked as "*.Pilot".
    if (!KnownCall(fault.call)) return option + ": unknown call " + fault.call + " (see --help)";
    return {};
}

// CALL[:KEY][@N]=RESULT
std::string ParseFault(const std::string& text, FaultSpec& fault) {
    // The result follows the last '=', so a key may hold '=' but a result cannot. An '=' is
    // required, so "--fail IGroups.Add" alone is refused.
    auto equals = text.rfind('=');
    if (equals == std::string::npos) return "--fail needs CALL=RESULT: " + text;
    std::string result = text.substr(equals + 1);
    std::string error = ParseCallPattern("--fail", text.substr(0, equals), fault);
    if (!error.empty()) return error;
    // "null" in any case means the call succeeds but hands back a null interface or array: hr is
    // S_OK and the null flag is set.
    if (EqualsNoCase(result, "null")) {
        fault.null = true;
        fault.hr = S_OK;
        return {};
    }
    // Any other result must be an integer HRESULT, given in hex or in decimal.
    auto hr = ParseHresult(result);
    if (!hr) return "--fail: bad HRESULT " + result;
    fault.hr = *hr;
    return {};
}

// CALL[:KEY][@N]=MS
std::string ParseDelay(const std::string& text, FaultSpec& fault) {
    // The action is set before any check. If parsing fails, the caller drops the whole FaultSpec.
    fault.action = FaultAction::Delay;
    auto equals = text.rfind('=');
    if (equals == std::string::npos) return "--delay needs CALL=MS: " + text;
    auto ms = ParseInteger(text.substr(equals + 1));
    // Milliseconds range from 0 to 3,600,000, which is one hour. They are checked before the call
    // pattern, so a text that is wrong in both reports the milliseconds.
    if (!ms || *ms < 0 || *ms > 3600000) return "--delay: bad milliseconds in " + text;
    fault.delayMs = static_cast<DWORD>(*ms);
    return ParseCallPattern("--delay", text.substr(0, equals), fault);
}

// CALL[:KEY][@N]
std::string ParseHang(const std::string& text, FaultSpec& fault) {
    // A hang rule has no result part: the whole text is CALL[:KEY][@N].
    fault.action = FaultAction::Hang;
    return ParseCallPattern("--hang", text, fault);
}

// LIST:ROW:COLUMN=TYPE
std::string ParseListCell(const std::string& text, ListCellRule& cell) {
    // Every error returns this usage text with the offending value appended.
    const std::string usage = "--list-cell takes IGroups|IWindows:ROW:COLUMN=empty|null|int: ";
    auto equals = text.find('=');
    if (equals == std::string::npos) return usage + text;
    // The part before the first '=' must split into exactly three fields, and the first must be
    // IGroups or IWindows. For example "IWindows:1:2=int" is LIST IWindows, row 1, column 2.
    auto parts = Split(text.substr(0, equals), ':');
    if (parts.size() != 3 || (parts[0] != "IGroups" && parts[0] != "IWindows")) return usage + text;
    auto row = ParseInteger(parts[1]);
    auto column = ParseInteger(parts[2]);
    // Any non-negative row is taken, but only columns 0 to 2 exist, matching the three columns of
    // get_List.
    if (!row || !column || *row < 0 || *column < 0 || *column > 2) return usage + text;
    std::string type = text.substr(equals + 1);
    // TYPE is empty, null or int in any case; anything else is refused before the rule is filled
    // in.
    if (EqualsNoCase(type, "empty")) cell.type = CellType::Empty;
    else if (EqualsNoCase(type, "null")) cell.type = CellType::Null;
    else if (EqualsNoCase(type, "int")) cell.type = CellType::Int;
    else return usage + text;
    cell.list = parts[0];
    cell.row = static_cast<long>(*row);
    cell.column = static_cast<long>(*column);
    return {};
}

// The name ends at the first '='. If there is no '=', the name is the whole text and the group
// gets no windows, and "A=" does the same. Only a bad kind makes this fail.
std::string ParseGroup(const std::string& text, GroupSpec& group) {
    auto equals = text.find('=');
    group.name = text.substr(0, equals);
    if (equals == std::string::npos || equals + 1 == text.size()) return {};
    // Each comma-separated part becomes one window, in order. For example "Desk=Vista,3" gives
    // windows of kinds 1 and 3.
    for (const auto& kindText : Split(text.substr(equals + 1), ',')) {
        auto kind = KindFromText(kindText);
        if (!kind) return "--group: unknown window kind '" + kindText + "'";
        group.kinds.push_back(*kind);
    }
    return {};
}

}  // namespace

// A name matched in any case gives 1 to 6. Any other integer is kept as it is, so "0" or "9" make
// kinds outside the table. Text that is neither a name nor a number gives nothing.
std::optional<long> KindFromText(const std::string& text) {
    for (long i = 0; i < 6; ++i)
        if (EqualsNoCase(text, kKindNames[i])) return i + 1;
    auto number = ParseInteger(text);
    if (number) return static_cast<long>(*number);
    return std::nullopt;
}

std::string KindName(long kind) {
    // Kinds 1 to 6 print by name, and any other code prints as "Kind" plus its number, for example
    // 9 becomes "Kind9".
    if (kind >= 1 && kind <= 6) return kKindNames[kind - 1];
    return "Kind" + std::to_string(kind);
}

// "*" matches every call. "*.M" matches a call that ends in ".M" with something before it, so
// "*.Pilot" matches IChartWindow.Pilot but not ".Pilot". Any other pattern must equal the call
// exactly.
bool CallMatches(const std::string& pattern, const std::string& call) {
    if (pattern == "*") return true;
    if (pattern.rfind("*.", 0) == 0) {
        std::string method = pattern.substr(1);
        return call.size() > method.size() && call.compare(call.size() - method.size(), method.size(), method) == 0;
    }
    return pattern == call;
}

// The calls a rule may name, built once on first use. KnownCall checks rules against this list,
// and the help text prints it in this order.
const std::vector<std::string>& FaultableCalls() {
    static const std::vector<std::string> calls = {
        "IClassFactory.CreateInstance",
        "IApplication.get_Connection", "IApplication.get_Groups", "IApplication.get_Active",
        "IApplication.put_Active",
        "IConnection.Init", "IConnection.get_Connected", "IConnection.get_Mode", "IConnection.put_Mode",
        "IGroups.get_Count", "IGroups.get_ActiveKey", "IGroups.get_List", "IGroups.get_Item", "IGroups.Find",
        "IGroups.Add",
        "IGroup.get_Name", "IGroup.get_Key", "IGroup.get_IsActive", "IGroup.get_Windows", "IGroup.Activate",
        "IWindows.get_Count", "IWindows.get_GroupKey", "IWindows.get_List", "IWindows.get_Item", "IWindows.Add",
        "IWindow.get_Kind", "IWindow.get_Key", "IWindow.get_GroupKey", "IWindow.get_Caption",
        "IWindow.get_PilotCount",
        "IVistaWindow.Pilot", "IFullQuoteWindow.Pilot", "IOrderBookWindow.Pilot", "ITimeSalesWindow.Pilot",
        "INewsWindow.Pilot", "IChartWindow.Pilot", "ITimeSalesWindow.get_Value", "ITimeSalesWindow.get_Rows",
        "IConnectionPointContainer.FindConnectionPoint", "IConnectionPoint.Advise", "IConnectionPoint.Unadvise",
    };
    return calls;
}

ParsedOptions ParseVeloOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    VeloOptions& o = parsed.options;
    // Stores the message and returns the options parsed so far along with it. main checks only the
    // error text before using the options.
    auto fail = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Switches may appear anywhere, and a later command switch replaces an earlier one. So
        // "/RegServer --signal quit" ends up as the Signal command.
        if (IsSwitch(argument, "RegServer")) {
            o.command = VeloCommand::RegServer;
            continue;
        }
        if (IsSwitch(argument, "UnregServer")) {
            o.command = VeloCommand::UnregServer;
            continue;
        }
        if (IsSwitch(argument, "Embedding")) {
            o.embedding = true;
            continue;
        }
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            o.command = VeloCommand::Help;
            continue;
        }
        // Any argument that is neither a switch nor an option beginning with "--" is refused.
        if (argument.rfind("--", 0) != 0) return fail("unknown argument '" + argument + "' (see --help)");

        // --name=value or --name value
        std::string name = argument;
        std::optional<std::string> value;
        // The name stops at the first '='. For example "--fail=IGroups.Add=null" gives name --fail
        // and value "IGroups.Add=null".
        auto equals = argument.find('=');
        if (equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        // Uses the inline value if there is one. Otherwise it takes the next argument whatever it
        // looks like and advances i so that the loop skips it. A trailing option with nothing
        // after it gets no value.
        auto takeValue = [&]() -> std::optional<std::string> {
            if (value) return value;
            if (i + 1 < arguments.size()) return arguments[++i];
            return std::nullopt;
        };
        // Records the bare name and the value as two separate arguments. So "--group=A" and
        // "--group A" are both recorded as "--group", "A".
        auto record = [&](const std::string& v) {
            o.serverArguments.push_back(name);
            o.serverArguments.push_back(v);
        };

        if (name == "--journal" || name == "--group" || name == "--fail" || name == "--bare-kind" ||
            name == "--bad-list" || name == "--delay" || name == "--hang" || name == "--list-cell") {
            auto v = takeValue();
            if (!v) return fail(name + " needs a value");
            if (name == "--journal") {
                if (v->empty()) return fail("--journal needs a path");
                o.journal = *v;
            } else if (name == "--group") {
                GroupSpec group;
                std::string error = ParseGroup(*v, group);
                if (!error.empty()) return fail(error);
                o.groups.push_back(std::move(group));
            } else if (name == "--fail" || name == "--delay" || name == "--hang") {
                FaultSpec fault;
                std::string error = name == "--fail"    ? ParseFault(*v, fault)
                                    : name == "--delay" ? ParseDelay(*v, fault)
                                                        : ParseHang(*v, fault);
                if (!error.empty()) return fail(error);
                o.faults.push_back(std::move(fault));
            } else if (name == "--list-cell") {
                ListCellRule cell;
                std::string error = ParseListCell(*v, cell);
                if (!error.empty()) return fail(error);
                o.listCells.push_back(cell);
            } else if (name == "--bare-kind") {
                auto kind = KindFromText(*v);
                if (!kind) return fail("--bare-kind: unknown window kind '" + *v + "'");
                o.bareKinds.insert(*kind);
            } else {
                if (*v != "IGroups" && *v != "IWindows") return fail("--bad-list takes IGroups or IWindows");
                o.badLists.insert(*v);
            }
            // Only a value that passed its checks is recorded for /RegServer.
            record(*v);
        } else if (name == "--refuse-create") {
            FaultSpec fault;
            fault.call = "IClassFactory.CreateInstance";
            fault.hr = E_FAIL;
            if (value) {
                auto hr = ParseHresult(*value);
                if (!hr) return fail("--refuse-create: bad HRESULT " + *value);
                fault.hr = *hr;
            }
            o.faults.push_back(fault);
            // Recorded exactly as typed, including any inline HRESULT.
            o.serverArguments.push_back(argument);
        } else if (name == "--not-connected" || name == "--inactive" || name == "--no-com") {
            // These flags are refused with an inline value, and they never consume the next
            // argument.
            if (value) return fail(name + " takes no value");
            if (name == "--not-connected") o.notConnected = true;
            else if (name == "--inactive") o.inactive = true;
            else o.noCom = true;
            o.serverArguments.push_back(argument);
        } else if (name == "--slow-quit") {
            auto v = takeValue();
            auto ms = v ? ParseInteger(*v) : std::nullopt;
            // Accepts 0 to 600,000 milliseconds. A missing value and a non-number give the same
            // message.
            if (!ms || *ms < 0 || *ms > 600000) return fail("--slow-quit needs milliseconds (0 to 600000)");
            o.slowQuitMs = static_cast<DWORD>(*ms);
            record(*v);
        } else if (name == "--signal") {
            auto v = takeValue();
            if (!v || (*v != "closing" && *v != "events" && *v != "quit" && *v != "release" && *v != "step"))
                return fail("--signal takes closing, events, quit, release or step");
            o.command = VeloCommand::Signal;
            o.signal = *v;
        } else if (name == "--pid") {
            auto v = takeValue();
            auto pid = v ? ParseInteger(*v) : std::nullopt;
            // The pid must be positive. Without --pid, signalPid stays 0 and Signal looks for
            // another Velo.exe.
            if (!pid || *pid <= 0) return fail("--pid needs a process id");
            o.signalPid = static_cast<DWORD>(*pid);
        } else {
            return fail("unknown option '" + name + "' (see --help)");
        }
    }
    return parsed;
}

// Called with m_lock held. A call matches when the pattern fits and the rule has no key or the
// same key. Each match advances the rule's count even when it does not fire, so "@3" fires on
// exactly the third matching call and nth 0 fires on every one.
bool FaultTable::fires(std::size_t rule, const std::string& call, const std::string& key) {
    const FaultSpec& fault = m_faults[rule];
    if (!CallMatches(fault.call, call) || (!fault.key.empty() && fault.key != key)) return false;
    unsigned count = ++m_counts[rule];
    return fault.nth == 0 || fault.nth == count;
}

// Only fail rules are checked here. The loop goes on after a rule has fired, so later rules still
// count this call toward their own @N while the first rule to fire wins. The caller gets a copy of
// the winning rule.
std::optional<FaultSpec> FaultTable::check(const std::string& call, const std::string& key) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::optional<FaultSpec> fired;
    for (std::size_t i = 0; i < m_faults.size(); ++i) {
        if (m_faults[i].action != FaultAction::Fail) continue;
        if (fires(i, call, key) && !fired) fired = m_faults[i];
    }
    return fired;
}

// Both delay and hang rules count the call, and their delays add up. For example, rules of 100 and
// 250 ms on the same call give 350 ms. Any hang rule that fires sets hang.
FaultTable::Pacing FaultTable::pacing(const std::string& call, const std::string& key) {
    std::lock_guard<std::mutex> hold(m_lock);
    Pacing pacing;
    for (std::size_t i = 0; i < m_faults.size(); ++i) {
        const FaultSpec& fault = m_faults[i];
        if (fault.action == FaultAction::Fail || !fires(i, call, key)) continue;
        if (fault.action == FaultAction::Delay) pacing.delayMs += fault.delayMs;
        else pacing.hang = true;
    }
    return pacing;
}

std::string VeloHelpText() {
    // The fixed part of the help text. The list of faultable calls is inserted between this and
    // the closing part, taken from FaultableCalls so that the help never falls out of step with
    // the parser.
    std::string text = R"HELP(Velo.exe - a stand-in for the Quodrix terminal's COM automation server (class Application,
type library QuodrixLib), for developing and testing without the terminal.

usage:
  Velo.exe [options]               run the terminal by hand (class object registered for every client)
  Velo.exe -Embedding [options]    how COM starts it (the registered options come first)
  Velo.exe /RegServer [options]    register for the current user: the class {0339D2E2-CDDD-11DE-B311-
                                   005056C00008} with LocalServer32 = this program and the options given
                                   here, the type library (embedded in Velo.exe) and its interfaces
                                   (type-library marshaler). Registering again replaces the options.
  Velo.exe /UnregServer            remove all of that
  Velo.exe --signal WHAT [--pid N] pull a trigger of a running Velo.exe (default: the first one found):
                                   closing  fire ITFrameWndEvents::FrameClosing to every advised sink
                                   events   fire the six other event methods, in vtable order
                                   quit     fire FrameClosing, then exit (as when the console is closed);
                                            calls held by --hang are let go first
                                   release  let go of every call held by --hang; no call hangs after it
                                   step     let go of the calls held by --hang now; later calls that a
                                            rule matches are held again (a hang re-armed)
  Velo.exe --help                  this text

options (also taken by /RegServer, which records them for COM-started instances):
  --journal PATH        append one line per call that changes or pilots something to PATH
                        (default: Velo.journal beside Velo.exe)
  --group NAME[=KINDS]  start with a window group NAME holding windows of the given kinds, in order;
                        KINDS is a comma list of Vista, FullQuote, OrderBook, TimeSales, News, Chart
                        (any case) or numbers (0 or 9 give windows of a kind the daemon does not know).
                        Repeatable; the same NAME twice gives two groups. The name ends at the first '='.
  --fail CALL[:KEY][@N]=RESULT
                        make a call fail: RESULT is an HRESULT (0x80004005, or decimal), or "null" for
                        success with a null interface (or a null array). CALL is Interface.Method as
                        listed below, or *.Method for that method on every interface (*.Pilot).
                        :KEY limits it to one object: the group key for IGroup and IWindows calls, the
                        window key for IWindow and kind-interface calls, the key asked for in get_Item,
                        the group name in IGroups.Add. @N: only the Nth such call (counted from 1).
                        Repeatable; the first matching rule wins.
  --delay CALL[:KEY][@N]=MS
                        answer the matching calls MS milliseconds late (a slow terminal). CALL, KEY and
                        @N as for --fail; CALL may also be * for every call listed below. Delays of
                        several matching rules add up; a --fail rule on the same call still applies.
  --hang CALL[:KEY][@N] do not answer the matching calls until told to go on (--signal step for the
                        calls held at that moment, --signal release or quit for good): a terminal
                        stuck in a call. The journal gets a Velo.Hang line when a call starts
                        hanging; the call's own line follows once it answers.
  --list-cell LIST:ROW:COLUMN=TYPE
                        that cell of IGroups::get_List (LIST IGroups) or of every IWindows::get_List
                        (LIST IWindows) holds no text: TYPE empty (VT_EMPTY), null (VT_NULL) or int
                        (VT_I4 7). Rows count from 0, columns 0 to 2. Repeatable.
  --refuse-create[=HR]  the class object refuses to create the application (default 0x80004005)
  --not-connected       IConnection::get_Connected answers 0 (the terminal has no server connection)
  --inactive            IApplication::get_Active answers 0 until put_Active sets it
  --bare-kind KIND      windows of that kind do not answer QueryInterface for their kind interface
  --bad-list IGroups|IWindows
                        get_List answers a 2-D array of BSTR instead of VARIANT
  --no-com              register no class object: a process that only looks like the terminal
  --slow-quit MS        told to quit, serve on for MS milliseconds before going away (a terminal that is
                        slow to close: its class object stays registered meanwhile)

keys: groups are G1, G2, ... and windows G1W1, G1W2, ... in order of creation.
get_List: a 2-D SAFEARRAY of VARIANT, one row per object, index (row, column): groups (i,0) name,
(i,1) window count, (i,2) key; windows (i,0) kind name, (i,1) kind, (i,2) key.

journal: UTF-8, one line per call, CR LF, written and flushed whole: CALL<TAB>name=value<TAB>...
values escape \\ \t \r \n and control characters (\xHH). Every line but Velo.Start and Velo.Hang ends
with hr=0x........
  Velo.Start                         pid embedding nocom args
  Velo.Hang                          call key       (a call held by --hang, before it answers)
  Velo.Exit                          pid reason
  IClassFactory.CreateInstance       hr
  IApplication.put_Active            active hr
  IConnection.put_Mode               mode hr
  IConnection.Init                   address port user password options hr
  IGroups.Add                        name flags key hr
  IWindows.Add                       group kind settings key hr
  IGroup.Activate                    group name hr
  I<Kind>Window.Pilot                group window kind value hr    (INewsWindow: topic before value)
  IConnectionPoint.Advise            cookie hr
  IConnectionPoint.Unadvise          cookie hr
  ITFrameWndEvents.<Method>          reason (FrameClosing only) sinks failed hr
settings: "RxC:" then rows separated by ';', cells by ',', each cell TYPE:VALUE (INT:1,BSTR:Piloted),
',' and ';' in values escaped as \x2C and \x3B; "null" for no array, "bad(vt=N,dims=D)" for another shape.

)HELP";
    text += "fault calls (--fail, --delay, --hang):\n";
    // Wraps the call list at 100 characters. Each line starts with one blank, each call adds a
    // blank and its name, and a line is closed before a call that would take it past 100.
    std::string line(1, ' ');
    for (const auto& call : FaultableCalls()) {
        if (line.size() + call.size() + 1 > 100) {
            text += line;
            text += '\n';
            line.assign(1, ' ');
        }
        line += ' ';
        line += call;
    }
    // The last line is added unconditionally, since the loop closes a line only when the next call
    // would overflow it.
    text += line;
    text += "\n\n";
    text += R"HELP(triggers for programs: auto-reset events "VeloSim_FrameClosing_<pid>", "VeloSim_OtherEvents_<pid>",
"VeloSim_Quit_<pid>" and "VeloSim_Step_<pid>", and the manual-reset event "VeloSim_Release_<pid>" (what
--signal sets). Velo.exe runs until quit, Ctrl+C or its console closes,
each firing FrameClosing first; it does not exit when its last client lets go.

exit status: 0 done, 1 failure (registration, COM start-up, no Velo.exe to signal), 2 bad arguments.
)HELP";
    return text;
}

}  // namespace velo
