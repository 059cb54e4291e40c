// QXBridge's log: one file per listener port, appended to, one line per event, written whole under a lock so
// that the listener and the pilot worker never interleave. A line never holds a control character: what came
// from outside reaches it through qxbridge::Printable, and Write replaces anything else that could split it.
//
// What a trader pilots is nobody else's business, and anything on the machine can make the bridge refuse: the
// file is readable by its owner only (OpenOwnerOnly), it is set aside past kLogFileCap (two files at most), and
// refusals anyone can draw take at most kRefusalLinesPerMinute lines a minute, the rest counted.
#pragma once

#include "bridge/OwnerOnlyFile.h"
#include "common/UniqueResource.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace qxbridge {

// A budget of lines per minute: each minute from the first line of it, `perMinute` lines are taken, the rest
// counted. Pure: the caller gives the time.
class LineBudget {
public:
    explicit LineBudget(unsigned perMinute) : m_perMinute(perMinute) {}
    // Whether a line may be written at `now`; if not, it is counted.
    bool Take(std::chrono::steady_clock::time_point now);
    // The lines counted and not written since the last call.
    unsigned long long TakeLeftOut() { return std::exchange(m_leftOut, 0); }
    unsigned perMinute() const { return m_perMinute; }

private:
    unsigned m_perMinute;
    std::chrono::steady_clock::time_point m_minute{};
    bool m_started = false;
    unsigned m_taken = 0;
    unsigned long long m_leftOut = 0;
};

class BridgeLog {
public:
    static constexpr unsigned kRefusalLinesPerMinute = 600;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `cap`: the size past which the file is set aside; `now`: the clock of the refusals' budget.
    explicit BridgeLog(std::uint64_t cap = kLogFileCap, Clock now = std::chrono::steady_clock::now)
        : m_cap(cap), m_now(std::move(now)) {}

    // Opens `path` for appending, owner-only (created, or the user's own file); empty on success, else why not.
    std::string Open(const std::wstring& path);
    bool IsOpen() const { return static_cast<bool>(m_file); }
    void Write(std::string_view line);
    // The count of refusals left out, if any (at exit).
    void Flush() {
        std::lock_guard hold(m_lock);
        WriteCountLocked();
    }
    // A refusal, or any line that whoever reaches the listener can draw: written within the budget of the
    // minute; beyond it counted, and the count written with the next line.
    void Refusal(std::string_view line);

private:
    void WriteLocked(std::string_view line);
    void WriteCountLocked();
    void RotateLocked();

    std::mutex m_lock;
    std::uint64_t m_cap;
    Clock m_now;
    std::wstring m_path;
    qx::UniqueFile m_file;
    std::uint64_t m_size = 0;
    LineBudget m_budget{kRefusalLinesPerMinute};
    unsigned long long m_refusalsNotWritten = 0;
};

// The line as written: control characters and DEL replaced, so that one call is one line.
std::string LogLineText(std::string_view line);

}  // namespace qxbridge
