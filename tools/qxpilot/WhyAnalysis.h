// What became of each pilot request, read from the daemon's log: runs of the daemon, the requests handled in
// each, and for each request the plain-words story and whether its value reached a window. Pure: log lines in,
// records and texts out.
#pragma once

#include "tools/qxpilot/WhyLog.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace why {

enum class Outcome {
    Reached,          // at least one window received the value
    NoRule,           // the lookup found no rule: nothing built
    UnknownKeyType,   // a rule matched but its key type is none of the four: nothing built
    Malformed,        // the request record was refused
    RefusedStopping,  // arrived after a stop was handled
    Superseded,       // a later value replaced it before a pass took it
    NotDelivered,     // handed to the proxy thread, no window received it (the story says why)
    Unknown,          // the log stops before the request's fate is written
};

// The proxy thread's connection, as a run's lines tell it, at some moment.
struct LinkState {
    bool proxyStarted = false;  // a proxy thread took its start message
    bool launched = false;      // no terminal process was running: the daemon created it through COM
    bool connected = false;     // attached or launched without a connection failure since
    bool notEstablished = false;  // the first connection failed: pilots no longer start a proxy thread
    std::string connectError;     // the COM error text of the last failed connection
    std::string connectTime;
    std::string threadError;  // the proxy thread could not be started
    bool givenUp = false;     // a proxy thread stuck in a call to the terminal was given up on
};

// One daemon run: a header and the lines that follow it.
struct RunInfo {
    int number = 0;
    std::string pid;
    std::string started;          // the header's "Process Started" value
    bool refusedInstance = false;  // a second daemon that found one running and left
    bool sawStartRequest = false;
    bool passStartSeen = false;   // this daemon names the value at the start of each pass
    bool exited = false;          // its "Exiting QXPilot" was seen
    bool closed = false;          // its "Closing log file." was seen
    int configPlaces = -1;        // place/market entries in the last configuration dump, -1 when none was seen
    std::string lastTime;
    std::vector<std::string> invalidModules;
    LinkState link;  // as the run's lines tell it so far
};

// The windows of one group that a request's value reached, as the daemon names them.
struct GroupReach {
    std::string group;
    std::string kinds;  // "Vista,Chart"
};

struct Request {
    long number = 0;  // 1-based, in the order of the file
    std::shared_ptr<RunInfo> run;
    std::string time;
    // A pilot request for chosen window kinds (code 5): the kinds asked for ("Chart", "Vista,FullQuote",
    // "All"); empty for a pilot request of every registered kind.
    std::string windowKinds;
    bool awaitingLookup = false;  // its kinds line was read, its lookup's line is still to come
    // What the log tells of the instrument and of the lookup.
    Event lookup = Event::Unknown;  // KeyFound or one of the four "not found"s, Malformed, RequestRefusedStopping
    std::vector<std::string> lookupArgs;
    bool startSeen = false;  // a start request came before it in its run
    int configPlaces = -1;   // place/market entries of its run's configuration dump, -1 when none was seen
    Event encoding = Event::Unknown;  // UsingIsin... when the key type was recognised
    bool built = false;               // the hand-off line was seen
    std::string value;
    // Its fate.
    bool passSeen = false;  // some pass line names its value
    int windows = 0;
    std::vector<GroupReach> groups;  // where those windows are, when the daemon names them (a few kept)
    int groupsNotKept = 0;
    int windowFailures = 0;
    std::string windowError;
    int passFailures = 0;
    std::string passError;
    int reconnections = 0;
    bool maxReconnections = false;
    bool notConnected = false;
    bool stalled = false;
    std::string stalledText;
    bool proxyNotStarted = false;
    std::string proxyNotStartedText;
    bool postFailed = false;
    std::string postFailedText;
    bool terminalClosed = false;
    bool proxyException = false;
    long supersededBy = 0;  // number of the request whose value replaced it
    bool gaveWay = false;   // its pass stopped for a later value
    bool linesAfter = false;   // any line of its run followed its hand-off
    LinkState linkAtHandOff;   // the connection as known when it was handed off (run->link: at the end)
    std::vector<std::string> notes;  // connection events between its hand-off and the next request
};

struct Explanation {
    long number = 0;
    Outcome outcome = Outcome::Unknown;
    bool reached = false;
    std::string text;  // several lines, each ended by '\n'
};

struct Summary {
    long requests = 0;
    int runs = 0;
    long lines = 0;
    long cutLines = 0;
    long unknownLines = 0;
    std::vector<std::string> runNotes;  // crashes, refused second instances...
};

// Reads a log line by line and keeps at most `keep` requests (the newest), so that a log of any length costs a
// bounded amount of memory.
class Analyzer {
public:
    explicit Analyzer(std::size_t keep = 64);
    void feed(const LogLine& line);
    // Ends the log: the requests kept, oldest first.
    const std::deque<Request>& finish();
    const Summary& summary() const { return m_summary; }

private:
    struct RunState {
        std::shared_ptr<RunInfo> info;
        Request* open = nullptr;  // the request whose main-thread lines are being written
        long lastHandedOff = 0;   // number of the newest request handed to the proxy thread
        long currentPass = 0;     // number of the request whose value the running pass sends, when known
        int exitLinesOwed = 0;    // a refused second instance still owes its exit lines
        int dumpPlaces = -1;         // place/market entries of the configuration dump being read
        // Value -> number of the newest request handed off with it; only requests still kept appear here.
        std::unordered_map<std::string, long> byValue;
    };

    Request* find(long number);
    Request* findByValue(RunState& run, const std::string& value);
    Request* passRequest(RunState& run, const std::string* value);
    void newRequest(RunState& run, const LogLine& line, Event lookup, std::vector<std::string> args);
    void newRun();
    void noteForPending(RunState& run, const std::string& note);
    void apply(RunState& run, const LogLine& line, const Classified& c);

    std::size_t m_keep;
    std::deque<Request> m_requests;
    RunState& route(Event event);

    std::deque<RunState> m_runs;      // the last few runs, owners of the states below
    RunState* m_current = nullptr;    // the run lines go to
    RunState* m_refused = nullptr;    // a refused second instance, until its exit lines are read
    RunState* m_draining = nullptr;   // a run still ending while the next one waits for it
    RunState* m_pendingPrevious = nullptr;  // the run before the newest header, until the new one says more
    Summary m_summary;
};

// What the other requests tell of one, worked out once for a whole list (linear, whatever its length).
struct Neighbours {
    const Request* nextSent = nullptr;  // the next request of its run whose value a pass named
    bool earlierReached = false;        // an earlier request of its run reached a window
    bool followed = false;              // a later request exists in the log
};
std::vector<Neighbours> FindNeighbours(const std::deque<Request>& requests);

// The story of one request in plain words, and its outcome.
Explanation Explain(const Request& request, const Neighbours& around, const Summary& summary);

// Convenience for tests and the command: a whole log's text, explained; the last `last` requests.
struct Report {
    Summary summary;
    std::vector<Explanation> explanations;
    bool lastReached = false;  // the last request of the log reached at least one window
    std::string text;          // the whole report as the command prints it
};
Report ExplainLog(std::string_view logText, std::size_t last);

// Builds the report from an analyzer that was fed a whole log.
Report BuildReport(Analyzer& analyzer, std::size_t last, const std::string& source);

}  // namespace why
