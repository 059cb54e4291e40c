/*
 * Helpers for the hardening tests. The environment picks the run size and the random seed, and
 * result figures are printed as tagged lines on standard output. Each line of the daemon's log is
 * checked against the logger's 18-column layout, and the client library is loaded with its exports
 * resolved by name.
 */
#include "tests/hardening/HardeningSupport.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qxtest {

// The variable counts as set when it is non-empty and not exactly "0". So "1" or "yes" gives a
// full run, while "0" or an empty value gives the regular one.
bool FullRun() {
    const char* full = std::getenv("QX_HARDENING_FULL");
    return full != nullptr && full[0] != '\0' && std::string(full) != "0";
}

int RunCount(int regular, int full) { return FullRun() ? full : regular; }

std::uint32_t HardeningSeed(const char* test) {
    std::uint32_t seed = 0;
    // strtoul with base 0 takes decimal, 0x hex or leading-zero octal; text that does not parse
    // gives seed 0.
    if (const char* given = std::getenv("QX_HARDENING_SEED"); given != nullptr && given[0] != '\0') {
        seed = static_cast<std::uint32_t>(std::strtoul(given, nullptr, 0));
    } else {
        // The clock's tick count cut to 32 bits, XORed with the process id, so two test processes
        // started in the same tick still differ.
        seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               GetCurrentProcessId();
    }
    // Printed and flushed at once, so the seed is on record even if the test dies later.
    std::printf("%s: seed %lu (QX_HARDENING_SEED=%lu replays it)\n", test, static_cast<unsigned long>(seed),
                static_cast<unsigned long>(seed));
    std::fflush(stdout);
    return seed;
}

// The text is cut at 1,023 characters by vsnprintf, then printed after the FIGURE tag and a tab.
void Figure(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("FIGURE\t%s\n", text);
    std::fflush(stdout);
}

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// An example of a whole line is "WW 12:34:56:789   text": a two-character tag or level, a blank,
// and a 15-column time field. A line of 18 blanks also counts, as a plain prefix.
bool IsWholeLogLine(const std::string& line) {
    if (line.size() < 18) return false;
    if (line.compare(0, 18, std::string(18, ' ')) == 0) return true;
    const std::string head = line.substr(0, 2);
    bool tag = head == "  " || head == "WW" || head == "EE" || head == "FF" || head == "--";
    // A level is two digits or a blank and a digit, such as " 3" or "12".
    bool level = (head[0] == ' ' || Digit(head[0])) && Digit(head[1]);
    if (!(tag || level) || line[2] != ' ') return false;
    // "hh:mm:ss:mmm   "
    static const char kTime[] = "dd:dd:dd:ddd   ";
    // Positions 3-17 must match the pattern: a digit at each 'd', the literal character elsewhere.
    for (std::size_t i = 0; i < 15; ++i) {
        char c = line[3 + i];
        if (kTime[i] == 'd' ? !Digit(c) : c != kTime[i]) return false;
    }
    return true;
}

namespace {

// Lines of a log text split at every line break a reader would see (CR LF, a bare LF, a bare CR), so that a
// break smuggled in by a request shows up as a line without the logger's layout.
std::vector<std::string> SplitAtEveryBreak(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(begin, i - begin));
        // CR LF counts as one break, and a lone CR or LF as one each, so "a\r\nb\rc\n" gives "a",
        // "b", "c".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        begin = i + 1;
    }
    // Text after the last break is kept as a line; a text ending in a break adds no empty last
    // line.
    if (begin < text.size()) lines.push_back(text.substr(begin));
    return lines;
}

// The configuration dump's two texts end with a line feed of their own, which leaves an empty line behind them.
bool EndsWithOwnLineFeed(const std::string& line) {
    if (line.size() < 18) return false;
    // The message text is what follows the 18-column prefix.
    const std::string text = line.substr(18);
    return text == "Dumping the extension read from qxpilot.dat file" || text == "End Dumping";
}

}  // namespace

LogWholeness CheckLogWholeness(const std::string& text) {
    LogWholeness result;
    // The file must end in CR LF, or be empty; a final bare LF does not count.
    result.endsWithLineEnd = text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
    std::string previous;
    for (const std::string& line : SplitAtEveryBreak(text)) {
        ++result.lines;
        // An empty line is whole only right after one of the two dump texts.
        const bool whole = IsWholeLogLine(line) || (line.empty() && EndsWithOwnLineFeed(previous));
        previous = line;
        if (whole) continue;
        ++result.tornCount;
        // All torn lines are counted, but only the first five are kept, each cut to 120 characters
        // for the failure message.
        if (result.torn.size() < 5) result.torn.push_back(line.substr(0, 120));
    }
    return result;
}

// Loaded by full path from beside the test program. If loading fails, every function pointer stays
// null and loaded() is false.
ClientDll::ClientDll() {
    m_module = LoadLibraryA(BinPath("IQXPilotSt.dll").c_str());
    if (m_module == nullptr) return;
    // Each slot takes its export through a void* cast to its own pointer type; a missing export
    // leaves that slot null.
    auto get = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    };
    get(StartDaemon, "StartDaemon");
    get(StopDaemon, "StopDaemon");
    get(StartQuodrix, "StartQuodrix");
    get(AddPilotingModule, "AddPilotingModule");
    get(PilotQuodrix, "PilotQuodrix");
    get(GetSystemLastError, "GetSystemLastError");
    get(PilotQuodrixWindows, "PilotQuodrixWindows");
}

// The library is freed only if it was loaded; copying is deleted, so each load is freed exactly
// once.
ClientDll::~ClientDll() {
    if (m_module != nullptr) FreeLibrary(m_module);
}

}  // namespace qxtest
