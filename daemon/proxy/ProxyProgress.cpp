#include "daemon/proxy/ProxyProgress.h"

#include <atomic>

namespace {

std::atomic<std::uint64_t> progress{0};

// How often a waiting main thread looks at the count; an ending thread ends the wait at once.
constexpr DWORD kPollMs = 100;

}  // namespace

void NoteProxyProgress() noexcept { progress.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t ProxyProgressCount() noexcept { return progress.load(std::memory_order_relaxed); }

namespace {

enum class Watched { Ended, Done, Stalled };

// Until `thread` ends, `attempt` succeeds (polled every `pollMs`) or the progress count stands still for
// `stallMs`, measured from the start of the watch so that an idle thread is not taken for a stuck one.
template <class Attempt>
Watched WatchProgress(HANDLE thread, DWORD pollMs, DWORD stallMs, Attempt attempt) {
    std::uint64_t seen = ProxyProgressCount();
    ULONGLONG since = GetTickCount64();
    for (;;) {
        if (attempt()) return Watched::Done;
        if (WaitForSingleObject(thread, pollMs) != WAIT_TIMEOUT) return Watched::Ended;
        const std::uint64_t now = ProxyProgressCount();
        const ULONGLONG tick = GetTickCount64();
        if (now != seen) {
            seen = now;
            since = tick;
        } else if (tick - since >= stallMs) {
            return Watched::Stalled;
        }
    }
}

}  // namespace

bool WaitWhileProgressing(HANDLE thread, DWORD stallMs) {
    return WatchProgress(thread, kPollMs, stallMs, [] { return false; }) == Watched::Ended;
}

bool RetryWhileProgressing(HANDLE thread, const std::function<bool()>& attempt, DWORD stallMs) {
    constexpr DWORD kRetryMs = 10;
    return WatchProgress(thread, kRetryMs, stallMs, attempt) == Watched::Done;
}
