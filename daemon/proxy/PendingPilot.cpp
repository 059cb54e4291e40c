/*
 * Keeps the pending-pilot state through functions that take a PendingPilots by value and return
 * the new state with what the caller must do. A hand-over writes a value into slots indexed by
 * window kind, with a fresh serial. A pass takes the pending slots into PassValues. After the
 * pass, comparing serials decides whether its values become pending again (AfterPass), are
 * withdrawn, were superseded or should give way. ResumeOnEnd and DecideReconnect decide whether an
 * ending or failed thread asks for another attempt.
 */
#include "daemon/proxy/PendingPilot.h"

#include <algorithm>

namespace {

void AddOnce(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The distinct values pending now, in slot order.
std::vector<std::string> PendingValues(const PendingPilots& state) {
    std::vector<std::string> values;
    // i % kPendingSlots visits slot 1 upward and slot 0 last, so slot 0's value comes after the
    // others in order of first appearance.
    for (std::size_t i = 1; i <= kPendingSlots; ++i) {
        const PendingSlot& slot = state.slots[i % kPendingSlots];
        if (slot.pending) AddOnce(values, slot.value);
    }
    return values;
}

// The values of `before` that `after` no longer holds pending for any kind.
std::vector<std::string> Dropped(const PendingPilots& before, const PendingPilots& after) {
    std::vector<std::string> dropped;
    const std::vector<std::string> still = PendingValues(after);
    for (const std::string& value : PendingValues(before)) {
        if (std::find(still.begin(), still.end(), value) == still.end()) dropped.push_back(value);
    }
    return dropped;
}

}  // namespace

bool PendingPilots::anyPending() const noexcept {
    return std::any_of(slots.begin(), slots.end(), [](const PendingSlot& slot) { return slot.pending; });
}

PassValues ValueForEveryKind(const std::string& value, std::uint64_t serial) {
    PassValues values;
    // Every slot gets the same value and serial.
    for (CarriedValue& carried : values) carried = CarriedValue{true, serial, value};
    return values;
}

std::vector<std::string> CarriedValues(const PassValues& values) {
    std::vector<std::string> distinct;
    for (std::size_t i = 1; i <= kPendingSlots; ++i) {
        const CarriedValue& carried = values[i % kPendingSlots];
        if (carried.carried) AddOnce(distinct, carried.value);
    }
    return distinct;
}

const CarriedValue* ValueForWindowKind(const PassValues& values, long kind) noexcept {
    const CarriedValue& carried = values[PendingSlotOfKind(kind)];
    return carried.carried ? &carried : nullptr;
}

SlotMask SlotsOfWindowKinds(std::uint32_t windowKindBits) noexcept {
    // Bit 0 means All; e.g. 0x7 gives kEverySlot, while 0x6 gives slots 1 and 2 only, never slot
    // 0.
    if ((windowKindBits & 1u) != 0) return kEverySlot;
    // Bits 1 to 6 are the kinds' slots; slot 0 (nameless kinds) only comes with All.
    return windowKindBits & kEverySlot & ~1u;
}

HandOver HandOverValue(PendingPilots state, SlotMask slots, const std::string& value) {
    HandOver result;
    // A message is asked for only when nothing was pending before, since pending values mean one
    // is already on its way; an empty slot mask never posts.
    result.post = !state.anyPending();
    const PendingPilots before = state;
    if ((slots & kEverySlot) != 0) {
        // One serial per hand-over, shared by all its slots; resumed is reset, so the new value
        // may ask for a successor once.
        const std::uint64_t serial = ++state.lastSerial;
        for (std::size_t i = 0; i < kPendingSlots; ++i) {
            if ((slots & (1u << i)) == 0) continue;
            state.slots[i] = PendingSlot{serial, true, false, value};
        }
    } else {
        result.post = false;
    }
    // E.g. with "A" pending in slot 1 only, handing "B" to slot 1 replaces ["A"]; had "A" also
    // been pending in slot 2, nothing would be replaced.
    result.replaced = Dropped(before, state);
    result.state = std::move(state);
    return result;
}

Taken TakeValues(PendingPilots state) {
    Taken result;
    for (std::size_t i = 0; i < kPendingSlots; ++i) {
        PendingSlot& slot = state.slots[i];
        if (!slot.pending) continue;
        // The slot keeps its value and serial but stops being pending.
        result.values[i] = CarriedValue{true, slot.serial, slot.value};
        slot.pending = false;
    }
    result.state = std::move(state);
    return result;
}

PendingPilots AfterPass(PendingPilots state, const PassValues& taken, PassEnd end) {
    // Any other end counts as sent and leaves the state as it is.
    const bool unsent = end == PassEnd::Failed || end == PassEnd::Threw || end == PassEnd::LinkLetGo ||
                        end == PassEnd::GaveWay;
    if (!unsent) return state;
    for (std::size_t i = 0; i < kPendingSlots; ++i) {
        PendingSlot& slot = state.slots[i];
        // A slot is restored only if it is not pending and still holds the taken serial; e.g. a
        // pass took serial 4, then a hand-over wrote serial 5, so the newer value stays and 4 is
        // not revived.
        if (taken[i].carried && !slot.pending && slot.serial == taken[i].serial) slot.pending = true;
    }
    return state;
}

Withdrawal Withdraw(PendingPilots state, const PassValues& taken) {
    Withdrawal result;
    const PendingPilots before = state;
    for (std::size_t i = 0; i < kPendingSlots; ++i) {
        PendingSlot& slot = state.slots[i];
        // Clears only the slots still pending with the taken serial; a newer hand-over in the
        // meantime is left untouched.
        if (taken[i].carried && slot.pending && slot.serial == taken[i].serial) slot.pending = false;
    }
    result.withdrawn = Dropped(before, state);
    result.state = std::move(state);
    return result;
}

Resume ResumeOnEnd(PendingPilots state, bool mayResume) {
    Resume result;
    if (mayResume) {
        // Asks only when a pending slot has not asked yet; the marks set below mean a value asks
        // for at most one successor until a hand-over resets them.
        for (const PendingSlot& slot : state.slots) result.ask = result.ask || (slot.pending && !slot.resumed);
    }
    if (result.ask) {
        for (PendingSlot& slot : state.slots) slot.resumed = slot.resumed || slot.pending;
    }
    result.state = std::move(state);
    return result;
}

bool GivesWay(bool allowed, const PendingPilots& state, const PassValues& passValues) noexcept {
    if (!allowed) return false;
    for (std::size_t i = 0; i < kPendingSlots; ++i) {
        const PendingSlot& slot = state.slots[i];
        // A slot the pass carries that now has a different value pending makes the pass give way;
        // the same value pending again does not count.
        if (passValues[i].carried && slot.pending && slot.value != passValues[i].value) return true;
    }
    return false;
}

std::vector<std::string> SupersededValues(const PendingPilots& state, const PassValues& passValues) {
    std::vector<std::string> superseded;
    for (const std::string& value : CarriedValues(passValues)) {
        bool replacedEverywhere = true;
        for (std::size_t i = 0; i < kPendingSlots; ++i) {
            const CarriedValue& carried = passValues[i];
            if (!carried.carried || carried.value != value) continue;
            const PendingSlot& slot = state.slots[i];
            // A value counts as superseded only when every slot that carried it now holds a
            // pending hand-over with another serial.
            if (!slot.pending || slot.serial == carried.serial) replacedEverywhere = false;
        }
        if (replacedEverywhere) superseded.push_back(value);
    }
    return superseded;
}

ReconnectAction DecideReconnect(bool stopping, std::uint32_t failedPass, std::uint32_t lastPass,
                                std::int32_t reconnections, std::int32_t limit) noexcept {
    if (stopping) return ReconnectAction::IgnoreStopping;
    if (failedPass != lastPass) return ReconnectAction::IgnoreStale;
    // The checks run in this order, so stopping and stale passes are never refused; e.g. with
    // limit 3, a count of 3 still reconnects and 4 is refused.
    if (reconnections > limit) return ReconnectAction::Refuse;
    return ReconnectAction::Reconnect;
}
