// The pending piloting value and what the proxy thread decides about it: a value handed over by a request, taken
// by a pass, put back when the pass did not deliver it, carried to a successor thread, and whether a pass gives
// way or a reconnection request is acted on. Pure functions of values: the callers hold m_lock around the ones
// that read or change the shared state, and apply what they return.
#pragma once

#include <cstdint>
#include <string>

// The state of one pending value. The value's text travels beside it (m_pendingValue).
struct PendingState {
    // Grows with every value a request hands over, so that a value is told from a later one, equal or not.
    std::uint64_t serial = 0;
    // Handed over and not taken by a pass yet, or put back by a pass that did not deliver it.
    bool pending = false;
    // A successor thread was already asked for this value: at most once per value, so that a terminal that
    // keeps going away cannot make threads start one after the other.
    bool resumed = false;
};

// A request hands over a new value. `post`: no pass was due yet, so a pilot message is to be posted; otherwise
// the message already on its way takes the new value, and the value it was posted for is never sent.
struct HandOver {
    PendingState state;
    bool post = false;
};
HandOver HandOverValue(PendingState state) noexcept;

// A pass takes the pending value (its serial names it from then on).
PendingState TakeValue(PendingState state) noexcept;

// How a pass ended, for its value.
enum class PassEnd {
    Delivered,     // ran to its end
    GaveWay,       // stopped for a later value, which is pending
    NotConnected,  // the terminal said it has no server connection: nothing is sent, nothing is retried
    LinkLetGo,     // the link was already let go of (a pilot behind a stop or a closing)
    Failed,        // a terminal call failed: a reconnection was asked for
    Threw,         // left by an exception other than a terminal's failure
};
// After a pass that took the value `taken`: a value the pass did not deliver (failed, threw, or found the link let
// go of) is pending again, unless a later value was handed over meanwhile; every unsent value is then carried by
// the next pass, the reconnection's or a successor thread's.
PendingState AfterPass(PendingState state, std::uint64_t taken, PassEnd end) noexcept;

// The value `taken` of a failed pass whose reconnection will not be made, because the thread was told to stop
// (a stop request, or the terminal closing): it is not sent again, unless a later value was handed over. A
// terminal the user closed is then not launched again until the next pilot request.
PendingState Withdraw(PendingState state, std::uint64_t taken) noexcept;

// An ending thread: whether it asks for a successor for the pending value. `mayResume`: the thread ends after a
// disconnection (not a failed connection, an exception or a stop request) and the control window can be told.
struct Resume {
    PendingState state;
    bool ask = false;
};
Resume ResumeOnEnd(PendingState state, bool mayResume) noexcept;

// Whether a pass with `passValue` stops at its next terminal call: giving way is allowed for this pass (never two
// passes in a row give way) and a different value is pending.
bool GivesWay(bool allowed, const PendingState& state, const std::string& pendingValue,
              const std::string& passValue) noexcept;

// What a reconnection request comes to. `failedPass` is the number of the pass that asked for it, `lastPass` the
// number of the last pass the thread ran.
enum class ReconnectAction {
    Reconnect,       // disconnect, connect again, pilot the pending value
    IgnoreStopping,  // the thread was told to stop (a stop request or the terminal closing): nothing is done
    IgnoreStale,     // a pass has run since the failure: the link served it, or that pass asked again itself
    Refuse,          // too many reconnections since the last connection: disconnect and end
};
ReconnectAction DecideReconnect(bool stopping, std::uint32_t failedPass, std::uint32_t lastPass,
                                std::int32_t reconnections, std::int32_t limit) noexcept;
