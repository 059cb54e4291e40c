/*
 * Turns intent names and kind lists into WindowSet bits and back, for the [Intents] section and
 * the defaults. ParseWindowKinds reads a section's comma list into bits, WindowKindsText writes
 * bits back as a list, and WindowsForIntent looks an intent up among the routes. Every kind name
 * is matched through the same six-entry table, so bit i always stands for kind code i + 1.
 */
#include "bridge/IntentRoutes.h"

#include "bridge/Text.h"

namespace qxbridge {

namespace {

// The terminal's kinds, in its order of kind codes 1 to 6: bit i is kind code i + 1.
constexpr const char* kKindNames[] = {"Vista", "FullQuote", "OrderBook", "TimeSales", "News", "Chart"};

// Bit(5) is 0x20, Chart; the six bits together make kAllWindows, 0x3F.
constexpr WindowSet Bit(int index) { return static_cast<WindowSet>(1u << index); }

// Compares without regard to ASCII case, so "chart" and "CHART" both give Bit(5); "All" is not in
// the table and gives none here.
std::optional<WindowSet> KindBit(std::string_view name) {
    for (int i = 0; i < 6; ++i) {
        if (EqualsNoCase(name, kKindNames[i])) return Bit(i);
    }
    return std::nullopt;
}

}  // namespace

const std::vector<IntentRoute>& DefaultIntentRoutes() {
    // Built on first call and kept for the program's life, so callers may hold the returned
    // reference.
    static const std::vector<IntentRoute> kRoutes = {
        {"ViewQuote", static_cast<WindowSet>(Bit(0) | Bit(1))},
        {"ViewChart", Bit(5)},
        {"ViewNews", Bit(4)},
        {"ViewInstrument", kAllWindows},
        {"qxpilot.ViewOrderBook", Bit(2)},
        {"qxpilot.ViewTimeAndSales", Bit(3)},
    };
    return kRoutes;
}

bool IsIntentName(std::string_view name) {
    if (name.empty() || name.size() > kMaxIntentNameText) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A leading digit, dot, underscore or dash is refused, so "1View" and ".ViewChart" are not
    // intent names.
    if (!letter(name.front())) return false;
    for (char c : name) {
        if (!(letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
    }
    return true;
}

std::optional<WindowSet> ParseWindowKinds(std::string_view list, std::string& problem) {
    if (Trim(list).empty()) {
        problem = "no window kind: list them (Vista, FullQuote, OrderBook, TimeSales, News, Chart) or write All";
        return std::nullopt;
    }
    WindowSet windows = kNoWindows;
    bool all = false;
    std::size_t items = 0;
    // Each round takes the text up to the next comma; when there is none, substr(0, npos) takes
    // the rest. "Vista, chart" gives 0x01 and then 0x20, so 0x21. A trailing comma leaves an empty
    // last item, which is refused.
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view item = Trim(list.substr(0, comma));
        ++items;
        if (item.empty()) {
            problem = "empty window kind in the list";
            return std::nullopt;
        }
        if (EqualsNoCase(item, "All")) {
            all = true;
        } else if (const std::optional<WindowSet> bit = KindBit(item)) {
            if ((windows & *bit) != 0) {
                problem = "window kind " + Printable(item) + " named twice";
                return std::nullopt;
            }
            windows |= *bit;
        } else {
            problem = "unknown window kind " + Printable(item) +
                      " (Vista, FullQuote, OrderBook, TimeSales, News, Chart or All)";
            return std::nullopt;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    // Checked after the loop so that All is caught wherever it stands: "All,All" and "Chart,All"
    // both count two items and are refused.
    if (all && items > 1) {
        problem = "All names every window kind: write it alone";
        return std::nullopt;
    }
    return all ? kAllWindows : windows;
}

std::string WindowKindsText(WindowSet windows) {
    // Only the six kind bits are looked at; with all of them set the answer is the single word
    // rather than the full list.
    if ((windows & kAllWindows) == kAllWindows) return "All";
    std::string text;
    for (int i = 0; i < 6; ++i) {
        if ((windows & Bit(i)) == 0) continue;
        if (!text.empty()) text += ',';
        text += kKindNames[i];
    }
    return text;
}

std::optional<WindowSet> WindowsForIntent(const std::vector<IntentRoute>& routes, std::string_view intent) {
    // The first route whose name matches wins, so the section's order decides between two names
    // that differ only in case.
    for (const IntentRoute& route : routes) {
        if (EqualsNoCase(route.intent, intent)) return route.windows;
    }
    return std::nullopt;
}

std::vector<std::string> IntentNames(const std::vector<IntentRoute>& routes) {
    std::vector<std::string> names;
    for (const IntentRoute& route : routes) names.push_back(route.intent);
    return names;
}

std::string UnroutedIntentReason(const std::vector<IntentRoute>& routes, std::string_view intent, bool fromFile) {
    std::string known;
    // Joins the routed names with ", "; an empty route list is reported as "none".
    for (const IntentRoute& route : routes) known += (known.empty() ? "" : ", ") + route.intent;
    return "intent " + Printable(intent) + " is not one this bridge handles (" +
           (fromFile ? "its [Intents] section maps " : "the default intents are ") +
           (known.empty() ? std::string("none") : known) + ")";
}

}  // namespace qxbridge
