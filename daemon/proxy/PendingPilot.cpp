#include "daemon/proxy/PendingPilot.h"

HandOver HandOverValue(PendingState state) noexcept {
    HandOver result;
    result.post = !state.pending;
    result.state.serial = state.serial + 1;
    result.state.pending = true;
    result.state.resumed = false;
    return result;
}

PendingState TakeValue(PendingState state) noexcept {
    state.pending = false;
    return state;
}

PendingState AfterPass(PendingState state, std::uint64_t taken, PassEnd end) noexcept {
    const bool unsent = end == PassEnd::Failed || end == PassEnd::Threw || end == PassEnd::LinkLetGo;
    if (unsent && !state.pending && state.serial == taken) state.pending = true;
    return state;
}

PendingState Withdraw(PendingState state, std::uint64_t taken) noexcept {
    if (state.pending && state.serial == taken) state.pending = false;
    return state;
}

Resume ResumeOnEnd(PendingState state, bool mayResume) noexcept {
    Resume result{state, false};
    if (mayResume && state.pending && !state.resumed) {
        result.state.resumed = true;
        result.ask = true;
    }
    return result;
}

bool GivesWay(bool allowed, const PendingState& state, const std::string& pendingValue,
              const std::string& passValue) noexcept {
    return allowed && state.pending && pendingValue != passValue;
}

ReconnectAction DecideReconnect(bool stopping, std::uint32_t failedPass, std::uint32_t lastPass,
                                std::int32_t reconnections, std::int32_t limit) noexcept {
    if (stopping) return ReconnectAction::IgnoreStopping;
    if (failedPass != lastPass) return ReconnectAction::IgnoreStale;
    if (reconnections > limit) return ReconnectAction::Refuse;
    return ReconnectAction::Reconnect;
}
