// How far the proxy thread has got, for the main thread's waits on it.
//
// The count grows each time the proxy thread finishes a call to the terminal or a thread message. A thread
// whose count keeps growing is busy with a slow terminal and is waited for; one whose count stands still is
// stuck in a call that may never return, and is given up on after kProxyStallMs.
//
// These waits answer the messages sent to the waiting thread meanwhile (see WaitAnsweringSentMessages), so that
// a program that sends a message to every top-level window is not held by the control window while it waits.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

void NoteProxyProgress() noexcept;
std::uint64_t ProxyProgressCount() noexcept;

// How long the main thread waits on a proxy thread that makes no progress.
constexpr DWORD kProxyStallMs = 30000;

enum class WatchEnd {
    Ended,    // the thread has ended
    Done,     // the caller's condition came true
    Stalled,  // the thread made no progress for the stall time
};

// Until `thread` ends, `done` comes true (checked before each wait and after every message answered) or the
// progress count stands still for `stallMs`, measured from the start of the watch so that an idle thread is not
// taken for a stuck one. `done` may change what the caller's handle refers to: it is checked before the handle
// is used again.
WatchEnd WatchProxyThread(HANDLE thread, const std::function<bool()>& done, DWORD pollMs,
                          DWORD stallMs = kProxyStallMs);

// Waits until `thread` has ended (Ended), `settled` comes true (Done) or its progress count has not moved for
// `stallMs` (Stalled).
WatchEnd WaitWhileProgressing(HANDLE thread, const std::function<bool()>& settled, DWORD stallMs = kProxyStallMs);

// Calls `attempt` every few milliseconds until it succeeds (true), `thread` ends or its progress count has not
// moved for `stallMs` (both false).
bool RetryWhileProgressing(HANDLE thread, const std::function<bool()>& attempt, DWORD stallMs = kProxyStallMs);

// Waits up to `ms` for `handle` like WaitForSingleObject, answering the messages sent to this thread's windows
// meanwhile (a broadcast, a DDE initiation), so that a program that sends to every top-level window is not held
// by the control window: returns WAIT_TIMEOUT early after answering some.
//
// A request (WM_COPYDATA) among them is handled at once, nested in the caller's wait, and its sender is answered
// only once it has been handled, as any request's: nothing is answered early, so no client library, old or new,
// takes a request for done while it waits. Requests keep their order because the one wait that can hold the main
// thread while the control window serves, a start of the proxy thread waiting for the previous thread's end, is
// the last step of any request handler; a nested request first finishes that start (CompletePendingProxyStart),
// doing the rest of the earlier request's work, then its own. (A stop destroys the window before it waits.)
// Nested waits are bounded: past kMaxNestedWaits the wait answers nothing, as a plain wait, and further senders
// queue in the system as before.
DWORD WaitAnsweringSentMessages(HANDLE handle, DWORD ms);
constexpr int kMaxNestedWaits = 8;
