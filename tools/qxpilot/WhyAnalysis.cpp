/*
 * Reconstructs from a daemon log what became of each pilot request. Analyzer::feed classifies each
 * line, and route picks the daemon run the line belongs to, redirecting lines to a refused second
 * daemon or to a previous daemon that is still ending; apply then updates the run's state and its
 * request records. Runs and requests sit in bounded deques that drop only from the front, and raw
 * pointers into them (m_current, m_refused, m_draining, m_pendingPrevious, each run's open
 * request) are cleared or spared before anything is dropped. finish writes the run notes.
 * FindNeighbours relates each request to others of its run, Explain turns one request into a
 * labelled story and an Outcome, and BuildReport and ExplainLog chain these steps.
 */
#include "tools/qxpilot/WhyAnalysis.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace why {

namespace {

// Runs kept in memory; older runs live on only through their requests.
constexpr std::size_t kRunsKept = 8;
// Refused module kinds and notes kept per run or request: enough to say what happened, bounded.
constexpr std::size_t kListKept = 8;

// Items past the kListKept-th are dropped without a trace; unlike groups, nothing counts them.
template <class T>
void PushBounded(std::vector<T>& list, T item) {
    if (list.size() < kListKept) list.push_back(std::move(item));
}

// Pilot requests: of every registered kind (3), or of chosen window kinds (5).
bool IsPilotCode(const std::string& code) { return code == "3" || code == "5"; }

// A group a request's value reached: a group named again (a second pass, after a reconnection) adds the kinds
// it did not have.
void NoteGroupReached(Request& r, const std::string& group, const std::string& kinds) {
    // Merges comma-separated kinds into the existing entry, skipping duplicates and empty pieces:
    // known kinds "A,B" plus incoming "B,C" become "A,B,C". Both sides are wrapped in commas so
    // the match is exact and "A" is not found inside "AB".
    for (GroupReach& known : r.groups) {
        if (known.group != group) continue;
        std::size_t start = 0;
        // The loop runs while start is at most the size, so the piece after the last comma (or the
        // whole string when there is none) is read; a missing comma is clamped to the size, start
        // then passes the size, and the loop ends.
        while (start <= kinds.size()) {
            const std::size_t comma = std::min(kinds.find(',', start), kinds.size());
            const std::string kind = kinds.substr(start, comma - start);
            const std::string listed = "," + known.kinds + ",";
            if (!kind.empty() && listed.find("," + kind + ",") == std::string::npos) known.kinds += "," + kind;
            start = comma + 1;
        }
        return;
    }
    // A new group takes one of kListKept slots; past that only the count grows, and
    // ReachedWhereText reports it as "and N groups more".
    if (r.groups.size() < kListKept)
        r.groups.push_back({group, kinds});
    else
        ++r.groupsNotKept;
}

}  // namespace

// keep is at least 1, so newRequest's trimming always spares the request it just pushed, which
// run.open points at.
Analyzer::Analyzer(std::size_t keep) : m_keep(std::max<std::size_t>(keep, 1)) {}

// Requests are numbered consecutively and the deque drops only from the front, so a number maps to
// index number minus the front's number: with front 5 and back 9, request 7 is at index 2. Zero,
// which stands for none, and numbers already trimmed give null.
Request* Analyzer::find(long number) {
    if (number <= 0 || m_requests.empty()) return nullptr;
    const long first = m_requests.front().number;
    if (number < first || number > m_requests.back().number) return nullptr;
    return &m_requests[static_cast<std::size_t>(number - first)];
}

// The newest request of `run` whose value is `value`: handed off, or being handed off (a pass can name the
// value before the main thread writes its hand-off line).
Request* Analyzer::findByValue(RunState& run, const std::string& value) {
    // byValue holds the newest request of the run that handed off each value; find returns null
    // for a number whose request has been trimmed.
    const auto known = run.byValue.find(value);
    if (known != run.byValue.end()) {
        if (Request* r = find(known->second)) return r;
    }
    // No request handed off with that value: the one being handed off, whose line is still to come.
    if (run.open != nullptr && !run.open->built && run.open->encoding != Event::Unknown) return run.open;
    return nullptr;
}

// The request a pass line belongs to: by its value when the line names one; otherwise the one whose pass is
// known to run, else the newest handed off (its value is the pending one).
Request* Analyzer::passRequest(RunState& run, const std::string* value) {
    // A named value also records whose pass is running, so that later lines that name no value
    // (reconnections, not connected) go to the same request.
    if (value != nullptr) {
        Request* r = findByValue(run, *value);
        if (r != nullptr) run.currentPass = r->number;
        return r;
    }
    // currentPass is trusted only in logs that write pass-start lines; ProxyStart resets it to 0,
    // and then the last request handed off is taken.
    if (run.info->passStartSeen && run.currentPass != 0) return find(run.currentPass);
    return find(run.lastHandedOff);
}

// Nothing is noted when the run has handed nothing off yet or when that request has been trimmed.
void Analyzer::noteForPending(RunState& run, const std::string& note) {
    if (Request* r = find(run.lastHandedOff)) PushBounded(r->notes, note);
}

void Analyzer::newRun() {
    // Eviction takes only the front run and only while it is unreferenced, so when an older run is
    // still pointed at, the deque grows past kRunsKept rather than leave a pointer dangling.
    while (m_runs.size() >= kRunsKept) {
        // Only runs no pointer names may go.
        auto it = std::find_if(m_runs.begin(), m_runs.end(), [this](const RunState& r) {
            return &r != m_current && &r != m_refused && &r != m_draining && &r != m_pendingPrevious;
        });
        if (it == m_runs.end()) break;
        // std::deque::erase in the middle would move the others: only the front may be dropped safely.
        if (it != m_runs.begin()) break;
        m_runs.pop_front();
    }
    // RunInfo is shared with every request of the run, so their details outlive the RunState; the
    // run number comes from the summary's counter, which also counts runs made for files that
    // begin mid-run.
    RunState state;
    state.info = std::make_shared<RunInfo>();
    state.info->number = ++m_summary.runs;
    m_runs.push_back(std::move(state));
    // Appending to a std::deque keeps references to its other elements valid, which the raw run
    // pointers rely on.
    m_current = &m_runs.back();
}

void Analyzer::newRequest(RunState& run, const LogLine& line, Event lookup, std::vector<std::string> args) {
    // The request copies the run's link state, start-request flag and rule count as they stand
    // now; Explain judges it by these, and the hand-off writes the link state again.
    Request r;
    r.number = ++m_summary.requests;
    r.run = run.info;
    r.time = line.time;
    r.lookup = lookup;
    r.lookupArgs = std::move(args);
    r.linkAtHandOff = run.info->link;
    r.startSeen = run.info->sawStartRequest;
    r.configPlaces = run.info->configPlaces;
    m_requests.push_back(std::move(r));
    run.open = &m_requests.back();
    // Trimming keeps at most m_keep requests, dropping the oldest; the one just pushed is at the
    // back and survives.
    while (m_requests.size() > m_keep) {
        // Runs may point at the front one, or know it by its value: forget it there too.
        const Request& front = m_requests.front();
        for (RunState& other : m_runs) {
            if (other.open == &front) other.open = nullptr;
            // Only built requests were entered in byValue, and only in their own run; the number
            // check leaves an entry that a newer request with the same value now owns.
            if (other.info != front.run || !front.built) continue;
            const auto known = other.byValue.find(front.value);
            if (known != other.byValue.end() && known->second == front.number) other.byValue.erase(known);
        }
        m_requests.pop_front();
    }
}

// Which run a line of this event belongs to. Lines carry no process id: a second daemon that finds one
// running writes its header, its refusal and its exit lines into the same file; a daemon that waits for the
// previous one to end sees that one's last lines after its own header.
Analyzer::RunState& Analyzer::route(Event event) {
    // AlreadyRunning makes a refused run owe two exit lines; each Exiting or ClosingLog line
    // counts against the debt, and the run is released after the second one or at its ClosingLog,
    // whichever comes first.
    if (m_refused != nullptr && m_refused->exitLinesOwed > 0 &&
        (event == Event::Exiting || event == Event::ClosingLog)) {
        if (--m_refused->exitLinesOwed == 0 || event == Event::ClosingLog) {
            RunState& refused = *m_refused;
            m_refused = nullptr;
            return refused;
        }
        return *m_refused;
    }
    // While a previous daemon drains, only the end-of-life and pass events listed here go to it;
    // configuration, lookup and hand-off lines go to the current run. The draining run's
    // ClosingLog ends the draining.
    if (m_draining != nullptr) {
        switch (event) {
        case Event::Exiting:
        case Event::ClosingLog:
        case Event::RequestRefusedStopping:
        case Event::ProxyStalled:
        case Event::DisposeFailed:
        case Event::ValueSent:
        case Event::WindowFailed:
        case Event::PassFailed:
        case Event::PassStart:
        case Event::PassGaveWay:
        case Event::GroupReached:
        case Event::Reconnecting:
        case Event::MaxReconnections:
        case Event::NotConnected:
        case Event::TerminalClosing: {
            RunState& draining = *m_draining;
            if (event == Event::ClosingLog) m_draining = nullptr;
            return draining;
        }
        default:
            break;
        }
    }
    if (m_current == nullptr) {
        // The file begins in the middle of a run (its header is in another file).
        newRun();
    }
    return *m_current;
}

void Analyzer::feed(const LogLine& line) {
    // Every physical log line is counted, unknown ones included, so the report can say how many
    // lines were not understood.
    ++m_summary.lines;
    if (line.cut) ++m_summary.cutLines;
    const Classified c = ClassifyLine(line);
    if (c.event == Event::Unknown) {
        ++m_summary.unknownLines;
        return;
    }
    // Header starts are handled here rather than in apply because they create the run that route
    // would send later lines to.
    if (c.event == Event::HeaderStart) {
        // A new daemon. The one before it, if it has not closed its log, may still write: when the new one
        // turns out to be refused, or to wait for it, its lines go back to it.
        RunState* previous = m_current;
        // A new header ends what was pending between earlier runs, so that no old run is held for good.
        m_refused = nullptr;
        m_draining = nullptr;
        newRun();
        m_current->info->lastTime = line.time;
        // Only a previous run that has not closed its log can still own later lines;
        // AlreadyRunning or WaitingForPrevious takes this pointer up.
        m_pendingPrevious = previous != nullptr && !previous->info->closed ? previous : nullptr;
        return;
    }
    RunState& run = route(c.event);
    apply(run, line, c);
}

void Analyzer::apply(RunState& run, const LogLine& line, const Classified& c) {
    RunInfo& info = *run.info;
    if (!line.time.empty()) info.lastTime = line.time;
    // linesAfter records that the run wrote something after its last hand-off; Explain uses it to
    // tell a log that went on from one that ended right after the hand-off.
    if (Request* pending = find(run.lastHandedOff)) {
        if (pending->run == run.info && c.event != Event::ValueHandedOff) pending->linesAfter = true;
    }
    const std::vector<std::string>& a = c.args;
    // Missing arguments read as empty strings, so a line with fewer fields than expected yields
    // empty texts rather than an out-of-range access.
    auto arg = [&a](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
    const std::string value = arg(0);  // the value named by a pass line

    switch (c.event) {
    case Event::HeaderPid:
        info.pid = arg(0);
        break;
    case Event::HeaderStarted:
        info.started = arg(0);
        break;
    case Event::AlreadyRunning:
        // A second daemon: it writes its exit lines next and leaves; the lines go back to the one serving.
        info.refusedInstance = true;
        run.exitLinesOwed = 2;
        // The refused run becomes m_refused so route sends its exit lines to it, while everything
        // else goes back to the serving daemon: the run whose header came before, or a new run
        // when there is none.
        if (&run == m_current) {
            m_refused = m_current;
            if (m_pendingPrevious != nullptr) {
                m_current = m_pendingPrevious;
                m_pendingPrevious = nullptr;
            } else {
                // The daemon serving has no header in this file: its lines get a run of their own.
                newRun();
            }
        }
        break;
    case Event::WaitingForPrevious:
        // The previous daemon is still ending: its last lines follow this run's header.
        if (m_pendingPrevious != nullptr && !m_pendingPrevious->info->closed) m_draining = m_pendingPrevious;
        // The pending previous run is cleared either way, so it is claimed at most once.
        m_pendingPrevious = nullptr;
        break;
    case Event::Starting:
        break;
    case Event::Exiting:
        info.exited = true;
        break;
    case Event::ClosingLog:
        info.closed = true;
        break;
    case Event::StartRequest:
        // An empty configuration writes no dump at all: no dump before the start request means no rule.
        info.sawStartRequest = true;
        // configPlaces is -1 until a start request or a dump end; when a dump has already ended
        // its count stands, and otherwise 0 tells Explain that the configuration loaded held no
        // rule.
        if (info.configPlaces < 0) info.configPlaces = 0;
        break;
    case Event::ConfigDump:
        // dumpPlaces is -1 outside a dump, so place lines outside one are not counted; a dump end
        // without a dump start stores 0.
        run.dumpPlaces = 0;
        break;
    case Event::ConfigPlace:
        if (run.dumpPlaces >= 0) ++run.dumpPlaces;
        break;
    case Event::ConfigDumpEnd:
        info.configPlaces = std::max(run.dumpPlaces, 0);
        run.dumpPlaces = -1;
        break;
    case Event::InvalidModule:
        PushBounded(info.invalidModules, arg(0));
        break;
    case Event::Malformed:
    case Event::RequestRefusedStopping:
        // Only refused pilot records (codes 3 and 5) become requests, and their lookup is the
        // refusal event itself, which Explain reports as nothing sent.
        if (IsPilotCode(arg(0))) newRequest(run, line, c.event, a);
        break;
    case Event::PilotWindowsRequest:
        // Its lookup's line follows, and tells the rest as for a pilot request.
        newRequest(run, line, Event::Unknown, {});
        run.open->windowKinds = arg(0);
        run.open->awaitingLookup = true;
        break;
    case Event::KeyFound:
    case Event::PlaceMarketNotFound:
    case Event::CreditClassNotFound:
    case Event::UnderlyingNotFound:
    case Event::GroupNotFound:
        // A lookup line completes a window-kinds request that is waiting for it; otherwise it
        // starts a plain pilot request that carries the lookup line's arguments.
        if (run.open != nullptr && run.open->awaitingLookup) {
            run.open->lookup = c.event;
            run.open->lookupArgs = a;
            run.open->awaitingLookup = false;
        } else {
            newRequest(run, line, c.event, a);
        }
        break;
    case Event::UsingIsin:
    case Event::UsingIsinCurrency:
    case Event::UsingKtvid:
    case Event::UsingSymbol:
        // The encoding is taken once, and only for a request whose rule was found; without it the
        // request is never built at hand-off.
        if (run.open != nullptr && run.open->lookup == Event::KeyFound && run.open->encoding == Event::Unknown)
            run.open->encoding = c.event;
        break;
    case Event::ValueHandedOff:
        // A hand-off with no open, encoded request is ignored. Once built, the request leaves
        // run.open and is found through byValue and lastHandedOff; the link is copied again
        // because it may have changed since the lookup.
        if (run.open != nullptr && run.open->encoding != Event::Unknown && !run.open->built) {
            Request& r = *run.open;
            r.built = true;
            r.value = arg(0);
            r.linkAtHandOff = info.link;
            run.lastHandedOff = r.number;
            run.byValue[r.value] = r.number;
            run.open = nullptr;
        }
        break;
    case Event::PendingReplaced: {
        // Written while the newer request is handed off: the open one (or the newest with that value).
        Request* newer = run.open != nullptr ? run.open : findByValue(run, arg(1));
        // arg(0) is the replaced value and arg(1) the newer one. Only an older request that
        // reached no window and is not yet superseded is marked, so the first replacement recorded
        // stands.
        const auto known = run.byValue.find(arg(0));
        Request* older = known != run.byValue.end() ? find(known->second) : nullptr;
        if (older != nullptr && newer != nullptr && older != newer && older->windows == 0 && older->supersededBy == 0)
            older->supersededBy = newer->number;
        break;
    }
    case Event::PassStart:
        info.passStartSeen = true;
        if (Request* r = passRequest(run, &value)) r->passSeen = true;
        break;
    case Event::PassGaveWay:
        // The pass stopped between two terminal calls because a later value was pending: the latest request's.
        if (Request* r = passRequest(run, &value)) {
            r->passSeen = true;
            r->gaveWay = true;
            // A request whose pass gave way is not marked superseded by itself when it is still
            // the latest hand-off.
            if (r->windows == 0 && r->supersededBy == 0 && run.lastHandedOff != r->number)
                r->supersededBy = run.lastHandedOff;
        }
        break;
    case Event::ValueSent:
        if (Request* r = passRequest(run, &value)) {
            r->passSeen = true;
            // Each value-sent line counts one window reached; any nonzero count makes Explain
            // report REACHED.
            ++r->windows;
        }
        break;
    case Event::GroupReached:
        if (Request* r = passRequest(run, &value)) {
            r->passSeen = true;
            NoteGroupReached(*r, arg(1), arg(2));
        }
        break;
    case Event::WindowFailed:
        if (Request* r = passRequest(run, &value)) {
            r->passSeen = true;
            ++r->windowFailures;
            // The count covers every failure while only the last error text is kept.
            r->windowError = arg(1);
        }
        break;
    case Event::PassFailed:
        if (Request* r = passRequest(run, &value)) {
            r->passSeen = true;
            ++r->passFailures;
            r->passError = arg(1);
        }
        break;
    case Event::Reconnecting:
        // Lines that name no value go to the request whose pass runs, by passRequest's fallbacks.
        if (Request* r = passRequest(run, nullptr)) ++r->reconnections;
        break;
    case Event::MaxReconnections:
        if (Request* r = passRequest(run, nullptr)) r->maxReconnections = true;
        // Link state lives in the shared RunInfo, so this change is seen by every later
        // explanation that reads run->link.
        info.link.connected = false;
        break;
    case Event::NotConnected:
        if (Request* r = passRequest(run, nullptr)) {
            r->passSeen = true;
            r->notConnected = true;
        }
        break;
    case Event::ProxyStalled:
        info.link.givenUp = true;
        info.link.connected = false;
        // A stall is charged to the last request handed off only when it reached no window, so a
        // request that reached one stays reached.
        if (Request* r = find(run.lastHandedOff)) {
            if (r->windows == 0) {
                r->stalled = true;
                r->stalledText = arg(1);
            }
        }
        break;
    case Event::ProxyException:
        info.link.connected = false;
        if (Request* r = find(run.lastHandedOff)) r->proxyException = true;
        break;
    case Event::PostFailed:
        // Only failed posts whose text contains PILOT concern a request: the open one while its
        // lookup is under way, else the last one handed off.
        if (arg(0).find("PILOT") != std::string::npos) {
            Request* r = run.open != nullptr ? run.open : find(run.lastHandedOff);
            if (r != nullptr) {
                r->postFailed = true;
                r->postFailedText = arg(0) + " (system error " + arg(1) + ")";
            }
        }
        break;
    case Event::ProxyNotStarted:
        info.link.threadError = arg(0);
        break;
    case Event::ProxyStart:
        info.link.proxyStarted = true;
        info.link.launched = false;
        info.link.connected = true;  // attaching writes nothing; a failure says so below
        info.link.connectError.clear();
        info.link.threadError.clear();
        info.link.givenUp = false;
        // A new proxy thread starts its passes afresh, so the running pass is forgotten and
        // passRequest falls back to the last hand-off until a pass names its value.
        run.currentPass = 0;
        noteForPending(run, line.time + " a proxy thread started and connects to Quodrix");
        break;
    case Event::Launching:
        info.link.launched = true;
        noteForPending(run, line.time + " no terminal was running: the daemon launches it through COM");
        break;
    case Event::AddressLine:
        noteForPending(run, line.time + " the terminal launched, its server connection initialised");
        break;
    case Event::ConnectFailed:
        info.link.connected = false;
        info.link.connectError = arg(0);
        info.link.connectTime = line.time;
        noteForPending(run, line.time + " the connection to Quodrix failed: " + arg(0));
        break;
    case Event::NotEstablished:
        info.link.notEstablished = true;
        break;
    case Event::CoInitFailed:
        noteForPending(run, line.time + " COM could not be initialised on the proxy thread: " + arg(0));
        break;
    case Event::TerminalClosing:
        info.link.connected = false;
        // Assigned rather than set, so a request that had reached a window is not marked as lost
        // to the closing terminal.
        if (Request* r = find(run.lastHandedOff)) r->terminalClosed = r->windows == 0;
        noteForPending(run, line.time + " the terminal closed its frame window: the proxy thread ends");
        break;
    case Event::DisposeFailed:
        noteForPending(run, line.time + " letting go of the terminal failed: " + arg(0));
        break;
    default:
        break;
    }
}

// Rebuilds the run notes on every call. An unclosed run that is not the newest is taken to have
// died, while the newest unclosed run may still be writing; a refused instance gets its own note
// whatever the state of its log.
const std::deque<Request>& Analyzer::finish() {
    m_summary.runNotes.clear();
    for (const RunState& run : m_runs) {
        const RunInfo& info = *run.info;
        const std::string name = "daemon run " + std::to_string(info.number) +
                                 (info.pid.empty() ? std::string() : " (process " + info.pid + ")");
        if (info.refusedInstance)
            m_summary.runNotes.push_back(name + " found a daemon already running in the session and left");
        else if (!info.closed && info.number != m_summary.runs)
            m_summary.runNotes.push_back(name + " ended without closing its log (crashed or killed), last line at " +
                                         info.lastTime);
        else if (!info.closed)
            m_summary.runNotes.push_back(name + " has not closed its log: it still runs, or it crashed (last line at " +
                                         info.lastTime + ")");
    }
    return m_requests;
}

namespace {

bool IsAllDigits(const std::string& s) {
    // An empty string is not all digits.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Plural(1, "window", "windows") gives "1 window"; Plural(3, ...) gives "3 windows".
std::string Plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "KTV=" + place (4) + middle code (3) + market (2) + "000": the request's own numbers.
bool KtvidNumbers(const std::string& value, std::string& place, std::string& middle, std::string& market) {
    // Needs at least 16 characters: the 4 of the prefix and 12 digits ending in "000". Leading
    // zeros go through stol: "KTV=001202301000" gives place 12, middle code 23 and market 1.
    if (value.size() < 16 || value.compare(0, 4, "KTV=") != 0) return false;
    const std::string code = value.substr(4, 12);
    if (!IsAllDigits(code) || code.compare(9, 3, "000") != 0) return false;
    place = std::to_string(std::stol(code.substr(0, 4)));
    middle = std::to_string(std::stol(code.substr(4, 3)));
    market = std::to_string(std::stol(code.substr(7, 2)));
    return true;
}

// For a KTVID-encoded value the numbers are read from the value itself; otherwise they come from
// the lookup line's arguments, and a market of "-1" is reported as having no rule of its own.
std::string InstrumentText(const Request& r) {
    const auto& a = r.lookupArgs;
    auto arg = [&a](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
    switch (r.lookup) {
    case Event::KeyFound: {
        std::string place, middle, market;
        if (r.encoding == Event::UsingKtvid && KtvidNumbers(r.value, place, middle, market))
            return "place " + place + ", middle code " + middle + ", market " + market + " (from its KTVID code)";
        if (arg(1) == "-1") return "place " + arg(0) + ", a market that has no rule of its own";
        return "place " + arg(0) + ", market " + arg(1);
    }
    case Event::PlaceMarketNotFound:
        return "its place and market are not written in the log";
    case Event::CreditClassNotFound:
        return "credit class [" + arg(0) + "]";
    case Event::UnderlyingNotFound:
        return "underlying [" + arg(0) + "]";
    case Event::GroupNotFound:
        return "group [" + arg(0) + "]";
    case Event::Malformed:
        return "not read: the request record was malformed (" + arg(1) + ")";
    case Event::RequestRefusedStopping:
        return "not read: the daemon was stopping";
    default:
        return "unknown";
    }
}

// Level("group", "DEFAULT") gives "group [DEFAULT] (fallback)".
std::string Level(const std::string& name, const std::string& key) {
    return name + " [" + key + "]" + (key == "DEFAULT" ? " (fallback)" : "");
}

// For a found key, arguments 0 to 4 are place, market, credit class, underlying and group; for a
// failed lookup, argument 0 is the key not found at that level.
std::string RuleText(const Request& r) {
    const auto& a = r.lookupArgs;
    auto arg = [&a](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
    switch (r.lookup) {
    case Event::KeyFound:
        return "place [" + arg(0) + "], market [" + arg(1) + "]" +
               (arg(1) == "-1" ? " (no rule for its own market: the place's rule for any market taken)" : "") +
               ", " + Level("credit class", arg(2)) + ", " + Level("underlying", arg(3)) + ", " +
               Level("group", arg(4));
    case Event::PlaceMarketNotFound:
        return "none: no rule for its place and market, nor for its place with any market (the fallback tried)";
    case Event::CreditClassNotFound:
        return "none: the rule of its place and market holds neither credit class [" + arg(0) +
               "] nor DEFAULT (the fallback tried; other markets are not searched)";
    case Event::UnderlyingNotFound:
        return "none: the chosen credit class holds neither underlying [" + arg(0) +
               "] nor DEFAULT (the fallback tried)";
    case Event::GroupNotFound:
        return "none: the chosen underlying holds neither group [" + arg(0) + "] nor DEFAULT (the fallback tried)";
    default:
        return "not looked up";
    }
}

// The prefix check tells a value built from the ISIN from one built from the symbol under the same
// key type; "ISINC=" does not begin with "ISIN=", so the two checks do not overlap.
std::string ValueText(const Request& r) {
    if (!r.built) return {};
    const std::string v = "[" + r.value + "]";
    const bool empty = r.value.empty();
    switch (r.encoding) {
    case Event::UsingIsin:
        return v + (r.value.rfind("ISIN=", 0) == 0 ? " from its ISIN (key type ISIN)"
                                                   : " from its symbol: it had no ISIN (key type ISIN)");
    case Event::UsingIsinCurrency:
        return v + (r.value.rfind("ISINC=", 0) == 0
                        ? " from its ISIN and currency (key type ISIN_CURRENCY)"
                        : " from its symbol: it lacked the ISIN or the currency (key type ISIN_CURRENCY)");
    case Event::UsingKtvid:
        return v + " from its numeric code and symbol (key type KTVID)";
    case Event::UsingSymbol:
        return v + (empty ? " (empty: no symbol in the request, no extension in the rule; key type SYMBOL)"
                          : " from its symbol (key type SYMBOL)");
    default:
        return v;
    }
}

// Checked in order: no thread, a connection error, a stuck thread, then disconnection; the link is
// described as working only when none of these holds.
std::string TerminalText(const LinkState& link) {
    if (!link.proxyStarted) {
        if (!link.threadError.empty()) return "the proxy thread could not be started: " + link.threadError;
        return "no proxy thread had started yet";
    }
    if (!link.connectError.empty())
        return std::string(link.launched ? "launch through COM failed" : "attaching failed") + " at " +
               link.connectTime + ": " + link.connectError;
    if (link.givenUp) return "the proxy thread had been given up on, stuck in a call to the terminal";
    if (!link.connected) return "not connected";
    return link.launched ? "launched through COM (no Velo.exe was running)" : "attached to the running terminal";
}

// A later value handed off this long after a value never seen sent: that value's own pass had run.
constexpr long kLongGapMs = 1000;

// Milliseconds from "HH:MM:SS.mmm" to a later one (across midnight too); -1 when either is not a time.
long GapMs(const std::string& from, const std::string& to) {
    // Accepts exactly 12 characters in the form "HH:MM:SS.mmm"; only the digit fields are checked,
    // not the separators. "12:00:01.500" gives 43201500.
    auto millis = [](const std::string& t) -> long {
        if (t.size() != 12 || !IsAllDigits(t.substr(0, 2)) || !IsAllDigits(t.substr(3, 2)) ||
            !IsAllDigits(t.substr(6, 2)) || !IsAllDigits(t.substr(9, 3)))
            return -1;
        return ((std::stol(t.substr(0, 2)) * 60 + std::stol(t.substr(3, 2))) * 60 + std::stol(t.substr(6, 2))) *
                   1000 +
               std::stol(t.substr(9, 3));
    };
    const long a = millis(from);
    const long b = millis(to);
    if (a < 0 || b < 0) return -1;
    // A later time that reads smaller is taken as past midnight: from "23:59:59.900" to
    // "00:00:00.100" gives 200.
    return b >= a ? b - a : b + 24L * 3600 * 1000 - a;
}

// The newest run's number equals the summary's run count, since runs are numbered from that
// counter.
bool IsLastRun(const Request& r, const Summary& summary) { return r.run && r.run->number == summary.runs; }

std::string WindowKindsText(const std::string& kinds) {
    if (kinds == "All") return "All: every window of the modules registered, as a plain pilot request";
    return kinds + ": only the windows of these kinds, of the modules registered";
}

// Where a value's windows are: the groups and kinds the daemon named, or, in the logs of daemons that do not
// name them, the groups of the registered modules.
std::string ReachedWhereText(const Request& r) {
    // Without group lines the text falls back to the registered modules' groups, since the log
    // names none.
    if (r.groups.empty()) return ", in the groups named after the modules registered (the log does not name them)";
    std::string text = ": ";
    for (std::size_t i = 0; i < r.groups.size(); ++i) {
        if (i > 0) text += ", ";
        text += "group [" + r.groups[i].group + "] (" + r.groups[i].kinds + ")";
    }
    if (r.groupsNotKept > 0) text += " and " + Plural(r.groupsNotKept, "group more", "groups more");
    return text;
}

}  // namespace

// Two scans keyed by run. The forward scan tells each request whether an earlier request of its
// run reached a window; the backward scan finds the nearest later request of its run that was
// built and had a pass seen. followed is true for every request except the last kept, whatever its
// run.
std::vector<Neighbours> FindNeighbours(const std::deque<Request>& requests) {
    std::vector<Neighbours> around(requests.size());
    std::unordered_map<const RunInfo*, bool> reached;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Request& r = requests[i];
        // operator[] inserts false for a run not seen yet, so a run's first request has
        // earlierReached false.
        around[i].earlierReached = reached[r.run.get()];
        around[i].followed = i + 1 < requests.size();
        if (r.windows > 0) reached[r.run.get()] = true;
    }
    std::unordered_map<const RunInfo*, const Request*> sentLater;
    for (std::size_t i = requests.size(); i-- > 0;) {
        const Request& r = requests[i];
        // Null when no later request of the run was built and seen in a pass.
        around[i].nextSent = sentLater[r.run.get()];
        if (r.built && r.passSeen) sentLater[r.run.get()] = &r;
    }
    return around;
}

// Builds the story line by line and picks the outcome through a fixed chain: no lookup, refused
// record, no rule, no key type, not built; built requests then go to reached, not delivered after
// a long gap, superseded, or the not-delivered causes in order.
Explanation Explain(const Request& r, const Neighbours& around, const Summary& summary) {
    Explanation e;
    e.number = r.number;
    std::string story;
    auto line = [&story](const char* label, const std::string& text) {
        char head[24];
        // Labels are padded to 11 columns after two spaces so the texts line up; a longer label
        // pushes its text right.
        std::snprintf(head, sizeof head, "  %-11s ", label);
        story += head + text + "\n";
    };
    const RunInfo* run = r.run.get();
    story += "Request " + std::to_string(r.number) + " at " + r.time;
    if (run != nullptr) {
        story += ", daemon run " + std::to_string(run->number);
        if (!run->pid.empty()) story += " (process " + run->pid + ")";
    }
    story += "\n";
    line("instrument", InstrumentText(r));
    if (!r.windowKinds.empty()) line("kinds", WindowKindsText(r.windowKinds));
    std::string result;
    if (r.lookup == Event::Unknown) {
        e.outcome = Outcome::Unknown;
        result = "UNKNOWN: the log ends before its lookup was written";
    } else if (r.lookup == Event::Malformed || r.lookup == Event::RequestRefusedStopping) {
        e.outcome = r.lookup == Event::Malformed ? Outcome::Malformed : Outcome::RefusedStopping;
        result = r.lookup == Event::Malformed
                     ? "NOTHING SENT: the daemon refused the record (a client library of another version?)"
                     : "NOTHING SENT: it came after a stop request was handled; start the daemon again first";
    } else {
        line("rule", RuleText(r));
        if (r.lookup != Event::KeyFound) {
            e.outcome = Outcome::NoRule;
            result = "NOTHING SENT: no rule matched";
            if (!r.startSeen)
                result += "; no start request (StartQuodrix) came before it in this daemon run, so no configuration "
                          "was loaded";
            else if (r.configPlaces == 0)
                result += "; the configuration loaded holds no rule at all: was its file found? A name without a "
                          "folder is looked for in the Windows folder: give a full path";
        } else if (r.encoding == Event::Unknown) {
            // An unrecognised key type is named only when the log goes on past the request
            // (another request follows or the run exited); otherwise the log may simply end there.
            e.outcome = run != nullptr && (run->exited || around.followed) ? Outcome::UnknownKeyType
                                                                                         : Outcome::Unknown;
            line("value", "none");
            result = e.outcome == Outcome::UnknownKeyType
                         ? "NOTHING SENT: the rule's key type is none of ISIN, ISIN_CURRENCY, KTVID and SYMBOL (see "
                           "the configuration's warnings at the start of the run)"
                         : "UNKNOWN: the log ends before its value was built";
        } else if (!r.built) {
            e.outcome = Outcome::Unknown;
            line("value", "not written");
            result = "UNKNOWN: the log ends before its value was handed to the proxy thread";
        } else {
            line("value", ValueText(r));
            line("terminal", TerminalText(r.linkAtHandOff));
            for (const std::string& note : r.notes) line("then", note);
            long supersededBy = r.supersededBy;
            // Sure when the daemon said so, when it names each pass's value, or when an earlier request of
            // the run reached a window (modules were registered, so a pass of this value would have shown).
            bool sure = supersededBy != 0 || (run != nullptr && run->passStartSeen);
            long laterGapMs = -1;
            // Only for a request with no window, no known replacement and no pass line does the
            // next request of its run that was sent stand in as the replacement, with the gap
            // between the two.
            if (r.windows == 0 && supersededBy == 0 && !r.passSeen) {
                // Passes send the value pending when they take it: a later value sent while this one never was
                // means it was replaced first, or that its own pass found no module.
                if (around.earlierReached) sure = true;
                if (around.nextSent != nullptr) {
                    supersededBy = around.nextSent->number;
                    laterGapMs = GapMs(r.time, around.nextSent->time);
                }
            }
            // end is the run's link as the log leaves it, while linkAtHandOff is its state at
            // hand-off; the causes below read one or the other.
            const LinkState& end = run != nullptr ? run->link : r.linkAtHandOff;
            if (r.windows > 0) {
                e.outcome = Outcome::Reached;
                result = "REACHED " + Plural(r.windows, "window", "windows") + ReachedWhereText(r);
                if (r.windowFailures > 0)
                    result += "; " + Plural(r.windowFailures, "window", "windows") + " refused it: " + r.windowError;
                if (r.passFailures > 0)
                    result += "; " + Plural(r.passFailures, "pass was", "passes were") +
                              " abandoned on the way: " + r.passError;
            } else if (supersededBy != 0 && !sure && laterGapMs >= kLongGapMs) {
                // A pass on an idle thread takes milliseconds: long before the later value, its own pass ran.
                e.outcome = Outcome::NotDelivered;
                char gap[32];
                std::snprintf(gap, sizeof gap, "%.1f s", static_cast<double>(laterGapMs) / 1000.0);
                result = "NO WINDOW: no pass names its value, and request " + std::to_string(supersededBy) +
                         "'s value, handed off " + gap +
                         " later, was sent instead: most likely no module was registered when its own pass ran "
                         "(AddPilotingModule comes after StartQuodrix), unless the proxy thread was still busy "
                         "with an earlier pass";
            } else if (supersededBy != 0) {
                e.outcome = Outcome::Superseded;
                result = r.gaveWay ? "NOT SENT: its pass stopped for request " + std::to_string(supersededBy) +
                                         "'s later value before reaching a window (the latest value wins)"
                         : sure ? "NOT SENT: request " + std::to_string(supersededBy) +
                                    "'s value replaced it before the proxy thread took it (the latest value wins)"
                              : "NOT SENT: no pass names its value; request " + std::to_string(supersededBy) +
                                    "'s value, handed off after it, was sent instead (the latest value wins). Had "
                                    "no module been registered yet when its own pass ran, the log would read the "
                                    "same";
            } else {
                // Causes are tried from the most specific logged failure to the least, and the
                // first that holds gives the text; a stall, for example, hides any pass failures
                // of the same request.
                e.outcome = Outcome::NotDelivered;
                if (r.stalled) {
                    result = "NO WINDOW: the proxy thread was stuck in a call to Quodrix and was given up on (" +
                             r.stalledText + "): the terminal hangs";
                } else if (r.maxReconnections) {
                    result = "NO WINDOW: every pass failed (" +
                             (r.passError.empty() ? std::string("see the errors above") : r.passError) +
                             ") and the daemon stopped reconnecting after more than 5 failed passes since the last "
                             "good connection";
                } else if (r.passFailures > 0) {
                    result = "NO WINDOW: " + Plural(r.passFailures, "pass was", "passes were") +
                             " abandoned on a COM error (" + r.passError + ")" +
                             (r.reconnections > 0 ? "; the daemon reconnected and piloted it again " +
                                                        Plural(r.reconnections, "time", "times") + ", in vain"
                                                  : "");
                } else if (r.windowFailures > 0) {
                    result = "NO WINDOW: " + Plural(r.windowFailures, "window", "windows") +
                             " refused it: " + r.windowError;
                } else if (r.notConnected) {
                    result = "NO WINDOW: the pass found Quodrix not connected (its server connection is down, or "
                             "the link had just been let go: a stop or a closing terminal)";
                } else if (r.proxyException) {
                    result = "NO WINDOW: the proxy thread ended on an unexpected exception";
                } else if (r.terminalClosed) {
                    result = "NO WINDOW: the terminal closed before a pass sent it; the next request connects again";
                } else if (r.postFailed) {
                    result = "NO WINDOW: it could not be posted to the proxy thread: " + r.postFailedText;
                } else if (r.linkAtHandOff.notEstablished && !r.linkAtHandOff.connected) {
                    result = "NO WINDOW: the connection to Quodrix failed at " + r.linkAtHandOff.connectTime + " (" +
                             r.linkAtHandOff.connectError +
                             "), and since then pilot requests start no proxy thread: make the terminal reachable "
                             "and restart the daemon";
                } else if (!end.connectError.empty()) {
                    result = "NO WINDOW: the daemon could not connect to Quodrix: " + end.connectError +
                             (end.launched ? " (no Velo.exe was running: it tried to launch the terminal through COM)"
                                           : " (a Velo.exe was running; attaching to it failed)");
                } else if (!end.proxyStarted) {
                    result = "NO WINDOW: no proxy thread ran to send it" +
                             std::string(!r.startSeen ? ": no start request (StartQuodrix) in this daemon run"
                                         : !end.threadError.empty() ? ": " + end.threadError
                                                                    : "");
                } else if (end.connected && (r.linesAfter || run->exited)) {
                    result = "NO WINDOW: no error was logged, so the pass found nothing to pilot: no module was "
                             "registered (AddPilotingModule, after StartQuodrix), or only \"All\" modules whose "
                             "group the terminal lacks";
                    if (!r.windowKinds.empty() && r.windowKinds != "All")
                        result += ", or no module registered any of the kinds asked for (" + r.windowKinds + ")";
                    if (run != nullptr && !run->invalidModules.empty()) {
                        result += "; window kinds refused in this run:";
                        for (const std::string& kind : run->invalidModules) result += " [" + kind + "]";
                    }
                } else {
                    e.outcome = Outcome::Unknown;
                    result = "UNKNOWN: the log ends before any pass of it is written (a launch waits 10 s; or the "
                             "daemon ended without closing its log)";
                }
            }
        }
    }
    // For an unreached request of an older run that never closed its log, the result adds that its
    // daemon died; refused instances are left out, as they leave on their own.
    if (e.outcome != Outcome::Reached && run != nullptr && !run->closed && !run->refusedInstance &&
        !IsLastRun(r, summary))
        result += ". Its daemon ended without closing its log (crashed or killed)";
    line("result", result);
    e.reached = e.outcome == Outcome::Reached;
    e.text = std::move(story);
    return e;
}

Report BuildReport(Analyzer& analyzer, std::size_t last, const std::string& source) {
    Report report;
    // finish runs before the summary is copied, since it fills the summary's run notes.
    const std::deque<Request>& requests = analyzer.finish();
    report.summary = analyzer.summary();
    const Summary& s = report.summary;
    std::string& text = report.text;
    text += "qxpilot why: " + source + "\n";
    text += Plural(s.requests, "pilot request", "pilot requests") + " in " + Plural(s.runs, "daemon run", "daemon runs");
    const std::size_t shown = std::min(last, requests.size());
    // The count can exceed what is shown both because of last and because older requests were
    // trimmed from the analyzer.
    if (shown < static_cast<std::size_t>(s.requests)) text += "; the last " + std::to_string(shown) + " below";
    text += "\n";
    for (const std::string& note : s.runNotes) text += "note: " + note + "\n";
    if (s.cutLines > 0)
        text += "note: " + Plural(s.cutLines, "line was", "lines were") +
                " cut short (a crash while writing, or a line longer than the daemon writes)\n";
    if (s.unknownLines > 0)
        text += "note: " + Plural(s.unknownLines, "line is", "lines are") + " not the daemon's (torn, or another program's)\n";
    // Neighbours are found over all kept requests, so those shown still see the ones before and
    // after them.
    const std::vector<Neighbours> around = FindNeighbours(requests);
    // With no requests, shown is 0 and the loop does not run.
    for (std::size_t i = requests.size() - shown; i < requests.size(); ++i) {
        Explanation e = Explain(requests[i], around[i], s);
        text += "\n" + e.text;
        report.explanations.push_back(std::move(e));
    }
    text += "\n";
    if (requests.empty()) {
        text += "No pilot request in this log.\n";
    } else {
        // The last request is explained again even when it was shown, to give the closing verdict
        // and lastReached.
        const Explanation last_ = Explain(requests.back(), around.back(), s);
        report.lastReached = last_.reached;
        text += report.lastReached ? "The last request reached at least one window.\n"
                                   : "The last request reached no window.\n";
    }
    return report;
}

Report ExplainLog(std::string_view logText, std::size_t last) {
    // At least 64 requests are kept, more when more are asked for, so that requests shown still
    // have earlier neighbours to be compared with.
    Analyzer analyzer(std::max<std::size_t>(last, 64));
    LineSplitter splitter;
    std::vector<LineSplitter::Line> lines;
    splitter.feed(logText, lines);
    splitter.finish(lines);
    // Each physical line is parsed into a list of log lines, fed to the analyzer in order along
    // with the physical line's cut flag.
    for (const auto& physical : lines)
        for (const LogLine& line : ParseLogLine(physical.text, physical.cut)) analyzer.feed(line);
    return BuildReport(analyzer, last, "log text");
}

}  // namespace why
