// The adapter page as the bridge serves it: the page built from bridge/adapter, with its settings written into
// the one placeholder it holds. Pure: texts in, text out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxbridge {

inline constexpr char kSettingsPlaceholder[] = "__QXPILOT_SETTINGS__";

struct AdapterSettings {
    std::string token;
    bool followChannel = false;
    std::vector<std::string> intents;
    std::string version;
};

// {"token":"...","followChannel":false,"intents":[...],"version":"..."}, safe inside an HTML <script> element.
std::string AdapterSettingsJson(const AdapterSettings& settings);

// The page with the placeholder replaced; none when the page does not hold it exactly once (a build fault: the
// bridge then refuses to serve a page that would have no token).
std::optional<std::string> InjectSettings(std::string_view page, std::string_view settingsJson);

}  // namespace qxbridge
