// QXBridge's log: one file per listener port, appended to, one line per event, written whole under a lock so
// that the listener and the pilot worker never interleave. A line never holds a control character: what came
// from outside reaches it through qxbridge::Printable, and Write replaces anything else that could split it.
#pragma once

#include "common/UniqueResource.h"

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace qxbridge {

class BridgeLog {
public:
    // Opens (creating) `path` for appending; false when it cannot.
    bool Open(const std::wstring& path);
    void Write(std::string_view line);
    // The count of refusals left out, if any (at exit).
    void Flush() {
        std::lock_guard hold(m_lock);
        WriteCountLocked();
    }
    // A refusal: one line each, but at most kRefusalLinesPerSecond a second, so that a flood of hostile requests
    // cannot fill the disk; the lines left out are counted in the next line written.
    void Refusal(std::string_view line);

    static constexpr unsigned kRefusalLinesPerSecond = 200;

private:
    void WriteLocked(std::string_view line);
    void WriteCountLocked();

    std::mutex m_lock;
    qx::UniqueFile m_file;
    std::chrono::steady_clock::time_point m_second{};
    unsigned m_refusalsThisSecond = 0;
    unsigned long long m_refusalsNotWritten = 0;
};

// The line as written: control characters and DEL replaced, so that one call is one line.
std::string LogLineText(std::string_view line);

}  // namespace qxbridge
