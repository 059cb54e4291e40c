// The pending piloting values and what the proxy thread decides about them: values handed over by requests,
// taken by a pass, put back when the pass did not deliver them, carried to a successor thread, and whether a
// pass gives way or a reconnection request is acted on. Pure functions of values: the callers hold m_lock around
// the ones that read or change the shared state, and apply what they return.
//
// Values are pending per window kind. Each of the terminal's kinds (1 to 6) keeps the latest value meant for it;
// slot 0 holds the value for windows of a kind that has no name, which only a request for every kind reaches. A
// request for every kind (a plain pilot request, or a pilot-windows request naming All) writes every slot; a
// request for chosen kinds writes their slots only. So the later request wins, kind by kind: after All=A then
// Chart=C, chart windows get C and every other window A; after Chart=C then All=A, every window gets A. A pass
// takes every pending slot at once and gives each window its own kind's value, so values of several kinds sent in
// one burst all arrive, in one pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Slot 0: windows of a kind without a name; slot n (1 to 6): windows of the terminal's kind n.
inline constexpr std::size_t kPendingSlots = 7;
// The slot a window of `kind` takes its value from.
constexpr std::size_t PendingSlotOfKind(long kind) noexcept {
    return kind >= 1 && kind <= 6 ? static_cast<std::size_t>(kind) : 0;
}

// One kind's pending value.
struct PendingSlot {
    // The serial of the hand-over that wrote `value`: a value is told from a later one, equal or not.
    std::uint64_t serial = 0;
    // Handed over and not taken by a pass yet, or put back by a pass that did not deliver it.
    bool pending = false;
    // A successor thread was already asked for this value: at most once per value, so that a terminal that
    // keeps going away cannot make threads start one after the other.
    bool resumed = false;
    std::string value;
};

struct PendingPilots {
    // Grows with every hand-over.
    std::uint64_t lastSerial = 0;
    std::array<PendingSlot, kPendingSlots> slots{};

    bool anyPending() const noexcept;
};

// What a pass carries: for each slot, whether it took a value, and which (its serial names it from then on).
struct CarriedValue {
    bool carried = false;
    std::uint64_t serial = 0;
    std::string value;
};
using PassValues = std::array<CarriedValue, kPendingSlots>;

// A pass that carries `value` for every kind, as a plain pilot request's pass.
PassValues ValueForEveryKind(const std::string& value, std::uint64_t serial = 0);
// The distinct values a pass carries, in slot order (the kinds' first, the nameless kinds' last).
std::vector<std::string> CarriedValues(const PassValues& values);
// Whether the pass carries a value for a window of `kind`, and which.
const CarriedValue* ValueForWindowKind(const PassValues& values, long kind) noexcept;

// The window kinds a request is meant for, as the slots it writes: every slot for All, else one per kind.
using SlotMask = std::uint32_t;
inline constexpr SlotMask kEverySlot = (1u << kPendingSlots) - 1;
// From the set of kinds of a pilot-windows request (common/WindowKinds.h bits: bit 0 All, bit n kind n).
SlotMask SlotsOfWindowKinds(std::uint32_t windowKindBits) noexcept;

// A request hands over `value` for the kinds of `slots`. `post`: no pass was due yet, so a pilot message is to
// be posted; otherwise the message already on its way takes the new value too. `replaced`: the values that were
// pending and now are pending for no kind, never to be sent (each once).
struct HandOver {
    PendingPilots state;
    bool post = false;
    std::vector<std::string> replaced;
};
HandOver HandOverValue(PendingPilots state, SlotMask slots, const std::string& value);

// A pass takes every pending value.
struct Taken {
    PendingPilots state;
    PassValues values;
};
Taken TakeValues(PendingPilots state);

// How a pass ended, for its values.
enum class PassEnd {
    Delivered,     // ran to its end
    GaveWay,       // stopped for a later value of one of its kinds, which is pending
    NotConnected,  // the terminal said it has no server connection: nothing is sent, nothing is retried
    LinkLetGo,     // the link was already let go of (a pilot behind a stop or a closing)
    Failed,        // a terminal call failed: a reconnection was asked for
    Threw,         // left by an exception other than a terminal's failure
};
// After a pass that took `taken`: each value the pass did not deliver (failed, threw, found the link let go of,
// or gave way to a later value of another kind) is pending again for its kind, unless a later value was handed
// over for that kind meanwhile; every unsent value is then carried by the next pass, the reconnection's or a
// successor thread's.
PendingPilots AfterPass(PendingPilots state, const PassValues& taken, PassEnd end);

// The values `taken` of a failed pass whose reconnection will not be made, because the thread was told to stop
// (a stop request, or the terminal closing): they are not sent again, unless a later value was handed over for
// their kind. A terminal the user closed is then not launched again until the next pilot request.
struct Withdrawal {
    PendingPilots state;
    std::vector<std::string> withdrawn;  // the values pending before and for no kind after, each once
};
Withdrawal Withdraw(PendingPilots state, const PassValues& taken);

// An ending thread: whether it asks for a successor for the pending values. `mayResume`: the thread ends after a
// disconnection (not a failed connection, an exception or a stop request) and the control window can be told.
struct Resume {
    PendingPilots state;
    bool ask = false;
};
Resume ResumeOnEnd(PendingPilots state, bool mayResume);

// Whether a pass carrying `passValues` stops at its next terminal call: giving way is allowed for this pass
// (never two passes in a row give way) and, for a kind the pass carries, a different value is pending. A value
// pending for a kind the pass does not carry does not stop it: its own pilot message follows.
bool GivesWay(bool allowed, const PendingPilots& state, const PassValues& passValues) noexcept;

// The values of a pass that gave way which later values replaced for every kind the pass carried them for: they
// are never sent. (The pass's other values are put back by AfterPass and go with the next pass.)
std::vector<std::string> SupersededValues(const PendingPilots& state, const PassValues& passValues);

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
