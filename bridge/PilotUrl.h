// qxpilot: links. "qxpilot:pilot?isin=FR0000120271&mic=XPAR" carries an instrument in its query, with the field
// names of the mapping: mic and country (the instrument's market), name, and id keys (isin, ticker, ric, bbg,
// figi, sedol, cusip, permid, fds_id, or any other key a mapping file names). Pure: text in, values out.
#pragma once

#include "bridge/InstrumentMapping.h"

#include <optional>
#include <string>
#include <string_view>

namespace qxbridge {

inline constexpr std::size_t kMaxUrlText = 2048;
inline constexpr std::size_t kMaxUrlFields = 40;

struct UrlParse {
    std::optional<Instrument> instrument;  // set when the link is well formed
    std::optional<std::string> intent;     // intent=NAME: the windows it moves, as the mapping file routes it
    std::string reason;                    // one printable line otherwise
};

// Accepts qxpilot:pilot?..., qxpilot://pilot?... and qxpilot://pilot/?... (browsers add the slashes); the scheme
// and the action in any letter case. Keys and values are percent-decoded ('+' is a blank); a bad escape, a
// decoded text that is not UTF-8 or holds a control character, a key given twice (in any letter case) and a
// link longer than kMaxUrlText are refused. A fragment (#...) is ignored. The field intent (any letter case) names
// an FDC3 intent, shaped as one (IsIntentName), and is no part of the instrument.
UrlParse ParsePilotUrl(std::string_view url);

// Percent-decoding of one query component; none on a bad escape.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace qxbridge
