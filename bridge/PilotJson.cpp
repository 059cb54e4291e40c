/*
 * Reads the JSON body of a pilot request into PilotBody and builds the JSON answers.
 * ParsePilotBody works in stages: a size bound, a full parse with strict options, and a second
 * pass with DuplicateKeyFinder that refuses a key given twice. After that it checks the shape of
 * intent, channel and the context's type, name, id and market. Each refusal carries an HTTP
 * status: 413 for size, 400 for text that is not JSON, and 422 for JSON of the wrong shape.
 * SentAnswer and RefusedAnswer serialize the outcome.
 */
#include "bridge/PilotJson.h"

#include "bridge/Text.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <set>

namespace qxbridge {

namespace json = boost::json;

namespace {

// A first reading that only looks for an object key given twice: json::value keeps the last one silently.
class DuplicateKeyFinder {
public:
    // The largest size_t lifts every size limit of the basic parser, so only the options' depth
    // limit bounds this pass, just as it bounds the first parse.
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    std::optional<std::string> duplicate;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        // Each object gets its own key set, pushed here and popped at its end, so {"a":{"a":1}} is
        // accepted while {"a":1,"a":2} is not.
        m_keys.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        m_keys.pop_back();
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t, json::error_code&) { return true; }
    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        // A key split over several buffer parts is gathered here until on_key gives its last part.
        m_key.append(part.data(), part.size());
        return true;
    }
    bool on_key(json::string_view part, std::size_t, json::error_code& ec) {
        m_key.append(part.data(), part.size());
        if (!m_keys.back().insert(m_key).second && !duplicate) {
            duplicate = m_key;
            // Only the first duplicate is kept; returning false ends the pass, and its error code
            // is not consulted afterwards.
            ec = json::error::syntax;  // stops the reading: the answer is known
            m_key.clear();
            return false;
        }
        m_key.clear();
        return true;
    }
    bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
    bool on_double(double, json::string_view, json::error_code&) { return true; }
    bool on_bool(bool, json::error_code&) { return true; }
    bool on_null(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    std::vector<std::set<std::string>> m_keys;
    std::string m_key;
};

json::parse_options Options() {
    json::parse_options options;
    // Comments and trailing commas are refused, and the finder reads with the same options, so
    // both passes accept the same grammar.
    options.max_depth = kMaxJsonDepth;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;
    return options;
}

// The body stays unset, so a caller tells a refusal from a result by `body`.
BodyParse Refuse(int status, std::string reason) {
    BodyParse result;
    result.status = status;
    result.reason = std::move(reason);
    return result;
}

std::string Text(json::string_view text) { return std::string(text.data(), text.size()); }

// An optional text member: absent or null gives none; anything but a text is an error.
bool OptionalText(const json::object& object, const char* key, std::size_t limit, std::optional<std::string>& out,
                  std::string& error) {
    const json::value* member = object.if_contains(key);
    // A present but null member is treated like an absent one: "intent": null gives no intent.
    if (!member || member->is_null()) return true;
    if (!member->is_string()) {
        error = std::string("\"") + key + "\" must be a text or null";
        return false;
    }
    const json::string& text = member->get_string();
    if (text.size() > limit) {
        error = std::string("\"") + key + "\" is longer than " + std::to_string(limit) + " bytes";
        return false;
    }
    out = Text(text);
    return true;
}

// The texts of an object of texts (id, market); another kind of value is refused, naming its key.
bool TextsOf(const json::value& value, const char* what, TextMap& out, std::string& error) {
    if (value.is_null()) return true;
    if (!value.is_object()) {
        error = std::string("context.") + what + " must be an object";
        return false;
    }
    // Members keep the document's order. Duplicate keys were refused earlier, so each key occurs
    // once.
    for (const auto& member : value.get_object()) {
        const std::string key = Text(member.key());
        if (!member.value().is_string()) {
            // FDC3 writes identifiers as texts; a number would lose leading zeros (a SEDOL, a CUSIP).
            error = std::string("context.") + what + "." + Printable(key) + " must be a text";
            return false;
        }
        out.emplace_back(key, Text(member.value().get_string()));
    }
    return true;
}

}  // namespace

BodyParse ParsePilotBody(std::string_view text) {
    // Checked before parsing, so an oversized body is never read.
    if (text.size() > kMaxBodyBytes)
        return Refuse(413, "the body is " + std::to_string(text.size()) + " bytes, more than " +
                               std::to_string(kMaxBodyBytes));
    json::error_code ec;
    json::value document = json::parse(json::string_view(text.data(), text.size()), ec, {}, Options());
    if (ec) {
        if (ec == json::error::too_deep)
            return Refuse(400, "the JSON is nested more than " + std::to_string(kMaxJsonDepth) + " deep");
        // A syntax error in text that is not valid UTF-8 is reported as a UTF-8 problem, since the
        // parser's own message would not say so.
        if (ec == json::error::syntax && !IsValidUtf8(text)) return Refuse(400, "the body is not valid UTF-8");
        return Refuse(400, "the body is not JSON (" + ec.message() + ")");
    }
    {
        // The finder runs only on text the first parse accepted, so it sees well-formed JSON and
        // only looks for repeated keys.
        json::basic_parser<DuplicateKeyFinder> finder(Options());
        json::error_code dupEc;
        finder.write_some(false, text.data(), text.size(), dupEc);
        if (finder.handler().duplicate)
            return Refuse(422, "the key " + Printable(*finder.handler().duplicate) + " is given twice in one object");
    }
    if (!document.is_object()) return Refuse(422, "the body must be a JSON object {\"intent\", \"context\"}");
    const json::object& top = document.get_object();

    PilotBody body;
    std::string error;
    if (!OptionalText(top, "intent", kMaxIntentText, body.intent, error) ||
        !OptionalText(top, "channel", kMaxChannelText, body.channel, error))
        return Refuse(422, error);
    // An intent is optional; when given, it must have the shape IsIntentName takes, or it is
    // refused before any routing.
    if (body.intent && !IsIntentName(*body.intent))
        return Refuse(422, "intent " + Printable(*body.intent) + " is not an intent name");
    if (body.channel && (!IsValidUtf8(*body.channel) || HasControlCharacter(*body.channel)))
        return Refuse(422, "\"channel\" holds control characters");

    const json::value* context = top.if_contains("context");
    if (!context || !context->is_object()) return Refuse(422, "no \"context\" object");
    const json::object& c = context->get_object();
    std::optional<std::string> type, name;
    if (!OptionalText(c, "type", kMaxKeyText, type, error)) return Refuse(422, "context: " + error);
    // "type" is the only context member that must be present; name, id and market may be absent or
    // null.
    if (!type) return Refuse(422, "the context has no type");
    body.instrument.type = *type;
    if (!OptionalText(c, "name", kMaxNameText, name, error)) return Refuse(422, "context: " + error);
    if (name) body.instrument.name = *name;
    if (const json::value* id = c.if_contains("id"); id && !TextsOf(*id, "id", body.instrument.id, error))
        return Refuse(422, error);
    if (const json::value* market = c.if_contains("market");
        market && !TextsOf(*market, "market", body.instrument.market, error))
        return Refuse(422, error);

    BodyParse result;
    result.body = std::move(body);
    return result;
}

// `code` goes into the answer as given, and `intent` is null when no intent was named.
std::string SentAnswer(int code, const std::optional<std::string>& intent, WindowSet windows,
                       const std::string& request) {
    json::object answer;
    answer["result"] = "sent";
    answer["code"] = code;
    if (intent) {
        answer["intent"] = *intent;
    } else {
        answer["intent"] = nullptr;
    }
    json::array kinds;
    const std::string names = WindowKindsText(windows);
    std::string_view text = names;
    // Splits the kind list into a JSON array: 0x03 gives ["Vista","FullQuote"], every kind gives
    // ["All"], and no kind gives [].
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view kind = text.substr(0, comma);
        kinds.emplace_back(json::string_view(kind.data(), kind.size()));
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    answer["windows"] = std::move(kinds);
    answer["request"] = request;
    return json::serialize(answer);
}

std::string RefusedAnswer(std::string_view reason, std::string_view kind) {
    json::object answer;
    answer["result"] = "refused";
    answer["reason"] = json::string_view(reason.data(), reason.size());
    // The "refusal" member is written only when a kind name is given; otherwise the answer carries
    // just result and reason.
    if (!kind.empty()) answer["refusal"] = json::string_view(kind.data(), kind.size());
    return json::serialize(answer);
}

}  // namespace qxbridge
