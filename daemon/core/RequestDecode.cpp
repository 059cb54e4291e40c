/*
 * Turns a received request code and its data into a DecodedRequest that the window procedure
 * switches on. Fixed-size records are only checked for presence and size, and the record pointers
 * point into the received data rather than into a copy. A pilot-windows request goes to the shared
 * decoder, which also supplies its answer. A stop needs no record.
 */
#include "daemon/core/RequestDecode.h"

#include "common/PilotWindowsDecode.h"

#include <cstdio>

namespace {

// A record longer than sizeof(Record) is accepted and only its first sizeof(Record) bytes are
// used; a shorter one, say 60 bytes for a 64-byte record, becomes Malformed with "60 bytes
// received, 64 expected".
template <typename Record>
DecodedRequest Expect(DecodedRequest::Kind kind, ULONG_PTR code, const void* data, DWORD size,
                      const Record* DecodedRequest::*slot) {
    DecodedRequest result;
    char text[128];
    if (data == nullptr) {
        std::snprintf(text, sizeof text, "Malformed request %lu ignored: no record", static_cast<unsigned long>(code));
    } else if (size < sizeof(Record)) {
        std::snprintf(text, sizeof text, "Malformed request %lu ignored: %lu bytes received, %lu expected",
                      static_cast<unsigned long>(code), static_cast<unsigned long>(size),
                      static_cast<unsigned long>(sizeof(Record)));
    } else {
        result.kind = kind;
        // The member pointer picks which of start, module or pilot receives the record.
        result.*slot = static_cast<const Record*>(data);
        return result;
    }
    result.kind = DecodedRequest::Kind::Malformed;
    result.problem = text;
    return result;
}

DecodedRequest ExpectPilotWindows(const void* data, DWORD size) {
    DecodedRequest result;
    qx::PilotWindowsDecoding decoded = qx::DecodePilotWindows(data, size);
    // Set before the verdict is checked, so a malformed pilot-windows request still returns the
    // decoder's answer instead of 0.
    result.answer = decoded.answer();
    if (decoded.verdict != qx::PilotWindowsDecoding::Verdict::Accepted) {
        result.kind = DecodedRequest::Kind::Malformed;
        result.problem = "Malformed request 5 ignored: " + decoded.problem;
        return result;
    }
    result.kind = DecodedRequest::Kind::PilotWindows;
    result.pilot = &decoded.record->pilot;
    result.windowKinds = decoded.windowKinds;
    return result;
}

}  // namespace

DecodedRequest DecodeRequest(ULONG_PTR code, const void* data, DWORD size) {
    switch (code) {
    case PILOT_REQ_START_TERMINAL:
        return Expect(DecodedRequest::Kind::Start, code, data, size, &DecodedRequest::start);
    case PILOT_REQ_ADD_MODULE:
        return Expect(DecodedRequest::Kind::AddModule, code, data, size, &DecodedRequest::module);
    case PILOT_REQ_PILOT:
        return Expect(DecodedRequest::Kind::Pilot, code, data, size, &DecodedRequest::pilot);
    case PILOT_REQ_PILOT_WINDOWS:
        return ExpectPilotWindows(data, size);
    case PILOT_REQ_STOP: {
        DecodedRequest stop;
        stop.kind = DecodedRequest::Kind::Stop;
        return stop;
    }
    default:
        // Unknown codes stay Kind::Ignored with answer 0.
        return {};
    }
}

LRESULT AnswerWhenNotServed(ULONG_PTR code) noexcept {
    return code == PILOT_REQ_PILOT_WINDOWS ? static_cast<LRESULT>(PILOT_ANSWER_REFUSED) : 0;
}
