// The JSON of the listener: a pilot request's body read into an instrument, and the answers written back.
// Pure: text in, values out (Boost.JSON inside, none of it in this header).
//
// A pilot body is {"intent": "ViewQuote" or null, "channel": "<user channel>" or null, "context": {...}}:
// `intent` names the FDC3 intent the context was raised with, or is null (or absent) for a context broadcast
// on a user channel; `context` is an fdc3.instrument.
#pragma once

#include "bridge/InstrumentMapping.h"
#include "bridge/IntentRoutes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxbridge {

inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;
inline constexpr unsigned kMaxJsonDepth = 32;
inline constexpr std::size_t kMaxIntentText = 64;
inline constexpr std::size_t kMaxChannelText = 128;

struct PilotBody {
    std::optional<std::string> intent;   // none: a channel broadcast
    std::optional<std::string> channel;
    Instrument instrument;
};

struct BodyParse {
    std::optional<PilotBody> body;  // set when the body is well formed
    int status = 0;                 // 400 (not JSON), 413 (too large), 422 (JSON, but not a pilot)
    std::string reason;             // one printable line
};

// Reads a body of at most kMaxBodyBytes, nested at most kMaxJsonDepth deep, in UTF-8; object keys given twice
// are refused (a context naming one ISIN twice is ambiguous, and a reader must not pick one silently). An intent
// must be shaped as one (IsIntentName); whether the bridge handles it is its [Intents]' business.
BodyParse ParsePilotBody(std::string_view json);

// {"result":"sent","code":0,"intent":...,"windows":["Chart"],"request":"PilotQuodrixWindows(...)"}: `windows`
// the kinds targeted (["All"] for every kind).
std::string SentAnswer(int code, const std::optional<std::string>& intent, WindowSet windows,
                       const std::string& request);
// {"result":"refused","reason":"..."} with an optional machine-readable kind ("TickerWithoutMarket", ...).
std::string RefusedAnswer(std::string_view reason, std::string_view kind = {});

}  // namespace qxbridge
