// Validation of received WM_COPYDATA requests: nothing is read beyond cbData or beyond a field's width.
#pragma once

#include "common/QXRequests.h"

#include <windows.h>

#include <cstdint>
#include <string>

struct DecodedRequest {
    enum class Kind { Ignored, Malformed, Start, AddModule, Pilot, PilotWindows, Stop };
    Kind kind = Kind::Ignored;
    const StartRequest* start = nullptr;
    const ModuleRequest* module = nullptr;
    const PilotRequest* pilot = nullptr;  // Pilot, and PilotWindows (its pilot record)
    std::uint32_t windowKinds = 0;        // PilotWindows: the kinds its value is meant for, every bit known
    std::string problem;                  // for Malformed: the log text
    // What the window procedure returns once the request is served: 0 but for a pilot-windows request.
    LRESULT answer = 0;
};

DecodedRequest DecodeRequest(ULONG_PTR code, const void* data, DWORD size);

// What the window procedure returns for a request it did not serve (the daemon is stopping, or the handler
// failed): 0, and a refusal for a pilot-windows request, whose sender must not take it for an older daemon.
LRESULT AnswerWhenNotServed(ULONG_PTR code) noexcept;
