/*
 * Builds the adapter's settings as JSON text that can sit inside an HTML script element, then
 * splices that text into a page in place of its single placeholder.
 */
#include "bridge/AdapterPage.h"

#include <boost/json.hpp>

namespace qxbridge {

namespace json = boost::json;

std::string AdapterSettingsJson(const AdapterSettings& settings) {
    json::object object;
    object["token"] = settings.token;
    object["followChannel"] = settings.followChannel;
    json::array intents;
    for (const std::string& intent : settings.intents) intents.emplace_back(intent);
    object["intents"] = std::move(intents);
    object["version"] = settings.version;
    // Inside <script>, "</script>" or "<!--" in a text would end or change the element: escape what could.
    std::string out;
    for (char c : json::serialize(object)) {
        switch (c) {
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: out += c;
        }
    }
    return out;
}

std::optional<std::string> InjectSettings(std::string_view page, std::string_view settingsJson) {
    const std::string_view placeholder = kSettingsPlaceholder;
    const std::size_t at = page.find(placeholder);
    // Refused when the placeholder is absent or appears again, the second search starting one byte
    // after the first match.
    if (at == std::string_view::npos || page.find(placeholder, at + 1) != std::string_view::npos)
        return std::nullopt;
    std::string out;
    out.reserve(page.size() + settingsJson.size());
    out.append(page.substr(0, at));
    out.append(settingsJson);
    out.append(page.substr(at + placeholder.size()));
    return out;
}

}  // namespace qxbridge
