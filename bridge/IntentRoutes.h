// Which of the terminal's windows each FDC3 intent moves: the [Intents] section of the mapping file (intent name
// = comma list of window kinds), or the defaults when the file has no such section. A context broadcast on a user
// channel names no intent and moves every kind. Pure: values in, values out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxbridge {

// A set of the terminal's six window kinds, one bit each (Vista first, Chart last).
using WindowSet = std::uint8_t;
inline constexpr WindowSet kNoWindows = 0;
inline constexpr WindowSet kAllWindows = 0x3F;

inline constexpr std::size_t kMaxIntents = 32;         // intents one [Intents] section may map
inline constexpr std::size_t kMaxIntentNameText = 64;  // an intent's name

struct IntentRoute {
    std::string intent;  // as written in the section (matched without regard to ASCII letter case)
    WindowSet windows = kNoWindows;
    bool operator==(const IntentRoute&) const = default;
};

// ViewQuote=Vista,FullQuote, ViewChart=Chart, ViewNews=News, qxpilot.ViewOrderBook=OrderBook,
// qxpilot.ViewTimeAndSales=TimeSales, ViewInstrument=All: what the adapter's app directory record declares.
const std::vector<IntentRoute>& DefaultIntentRoutes();

// An FDC3 intent name as the section takes it: a letter, then letters, digits, '.', '_' or '-', at most
// kMaxIntentNameText bytes ("ViewChart", "qxpilot.ViewOrderBook", "myDesk.ViewRisk").
bool IsIntentName(std::string_view name);

// A kinds list as the section takes it: kind names as AddPilotingModule takes them (any letter case, blanks
// around each), "All" alone. Set: the windows; else `problem` says what is wrong (an empty list or item, an
// unknown kind, a kind named twice, All beside another kind).
std::optional<WindowSet> ParseWindowKinds(std::string_view list, std::string& problem);

// The kinds in the terminal's order, as PilotQuodrixWindows takes them: "Vista,FullQuote", "Chart"; "All" for
// every kind; "" for none.
std::string WindowKindsText(WindowSet windows);

// The windows `intent` moves under `routes` (ASCII letter case aside); none when the intent is not routed.
std::optional<WindowSet> WindowsForIntent(const std::vector<IntentRoute>& routes, std::string_view intent);

// The names of the routed intents, in the section's order: what the adapter listens for.
std::vector<std::string> IntentNames(const std::vector<IntentRoute>& routes);

// Why an intent is refused, naming those that are routed: "intent \"StartCall\" is not one this bridge handles
// (its [Intents]: ViewQuote, ViewChart, ...)".
std::string UnroutedIntentReason(const std::vector<IntentRoute>& routes, std::string_view intent, bool fromFile);

}  // namespace qxbridge
