#include "daemon/proxy/ProxyProgress.h"

#include <atomic>

namespace {

std::atomic<std::uint64_t> progress{0};

// How often a waiting main thread looks at the count; an ending thread ends the wait at once.
constexpr DWORD kPollMs = 100;
constexpr DWORD kRetryMs = 10;

// Waits of this thread in progress, each answering sent messages: a message handled inside one may wait again.
thread_local int nestedWaits = 0;

}  // namespace

void NoteProxyProgress() noexcept { progress.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t ProxyProgressCount() noexcept { return progress.load(std::memory_order_relaxed); }

DWORD WaitAnsweringSentMessages(HANDLE handle, DWORD ms) {
    if (nestedWaits >= kMaxNestedWaits) return WaitForSingleObject(handle, ms);
    const DWORD waited = MsgWaitForMultipleObjectsEx(1, &handle, ms, QS_SENDMESSAGE, 0);
    if (waited != WAIT_OBJECT_0 + 1) return waited;
    // Sent messages only: posted ones (a resume, the quit) stay queued for the message loop.
    ++nestedWaits;
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    --nestedWaits;
    return WAIT_TIMEOUT;
}

WatchEnd WatchProxyThread(HANDLE thread, const std::function<bool()>& done, DWORD pollMs, DWORD stallMs) {
    std::uint64_t seen = ProxyProgressCount();
    ULONGLONG since = GetTickCount64();
    for (;;) {
        if (done()) return WatchEnd::Done;
        if (WaitAnsweringSentMessages(thread, pollMs) != WAIT_TIMEOUT) return WatchEnd::Ended;
        const std::uint64_t now = ProxyProgressCount();
        const ULONGLONG tick = GetTickCount64();
        if (now != seen) {
            seen = now;
            since = tick;
        } else if (tick - since >= stallMs) {
            // Answering messages can take a while: the thread's end, or the caller's condition, may have come.
            if (done()) return WatchEnd::Done;
            return WaitForSingleObject(thread, 0) == WAIT_TIMEOUT ? WatchEnd::Stalled : WatchEnd::Ended;
        }
    }
}

WatchEnd WaitWhileProgressing(HANDLE thread, const std::function<bool()>& settled, DWORD stallMs) {
    return WatchProxyThread(thread, settled, kPollMs, stallMs);
}

bool RetryWhileProgressing(HANDLE thread, const std::function<bool()>& attempt, DWORD stallMs) {
    return WatchProxyThread(thread, attempt, kRetryMs, stallMs) == WatchEnd::Done;
}
