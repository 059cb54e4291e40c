// The daemon's reading of a pilot-windows record (request code 5): its size and its set of window kinds are
// checked before anything of it is used; a refusal comes with the reason for the log and the answer for the
// sender. Pure: bytes in, verdict out; nothing is read beyond `size` bytes.
#pragma once

#include "common/QXRequests.h"
#include "common/WindowKinds.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qx {

struct PilotWindowsDecoding {
    enum class Verdict { Accepted, UnknownKinds, Malformed };
    Verdict verdict = Verdict::Malformed;
    const PilotWindowsRequest* record = nullptr;  // Accepted: the record, read in place
    std::uint32_t windowKinds = 0;                // Accepted: the set of kinds, every bit known
    std::string problem;                          // refused: why, as one line of text

    PilotWindowsAnswer answer() const noexcept {
        switch (verdict) {
        case Verdict::Accepted: return PILOT_ANSWER_ACCEPTED;
        case Verdict::UnknownKinds: return PILOT_ANSWER_UNKNOWN_KINDS;
        case Verdict::Malformed: break;
        }
        return PILOT_ANSWER_REFUSED;
    }
};

inline PilotWindowsDecoding DecodePilotWindows(const void* data, std::size_t size) {
    PilotWindowsDecoding result;
    char text[128];
    if (data == nullptr) {
        result.problem = "no record";
        return result;
    }
    if (size != sizeof(PilotWindowsRequest)) {
        std::snprintf(text, sizeof text, "%lu bytes received, %lu expected", static_cast<unsigned long>(size),
                      static_cast<unsigned long>(sizeof(PilotWindowsRequest)));
        result.problem = text;
        return result;
    }
    const auto* record = static_cast<const PilotWindowsRequest*>(data);
    const std::uint32_t kinds = record->windowKinds;
    if (kinds == 0) {
        result.verdict = PilotWindowsDecoding::Verdict::UnknownKinds;
        result.problem = "no window kind";
        return result;
    }
    if ((kinds & ~kWindowKindBitsKnown) != 0) {
        std::snprintf(text, sizeof text, "window kinds 0x%08lX hold unknown kinds 0x%08lX",
                      static_cast<unsigned long>(kinds), static_cast<unsigned long>(kinds & ~kWindowKindBitsKnown));
        result.verdict = PilotWindowsDecoding::Verdict::UnknownKinds;
        result.problem = text;
        return result;
    }
    result.verdict = PilotWindowsDecoding::Verdict::Accepted;
    result.record = record;
    result.windowKinds = kinds;
    return result;
}

}  // namespace qx
