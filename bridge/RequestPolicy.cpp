/*
 * Decides, from a request's head alone, whether the listener serves its page, answers a preflight,
 * takes a pilot or refuses. JudgeRequest checks the Host, then the Origin, then the path, and for
 * /pilot the method, token and content type; the first failing check returns its status through
 * Refuse. For the page it builds the frame-ancestors policy with PagePolicy and the opener
 * decision with SeverOpener. Both read TrustedOrigins, so a listed loopback origin stops counting
 * in both at once while another session exists.
 */
#include "bridge/RequestPolicy.h"

#include "bridge/BridgeConfig.h"
#include "bridge/Text.h"

#include <algorithm>

namespace qxbridge {

namespace {

std::string_view PathOf(std::string_view target) {
    const std::size_t query = target.find_first_of("?#");
    return target.substr(0, query);
}

// Accepts application/json alone or with one charset parameter naming UTF-8, in any case, ignoring
// blanks and quotes: application/json; charset="UTF-8" passes, while charset=latin1 or a second
// parameter fails.
bool IsJsonContentType(std::string_view contentType) {
    const std::size_t semicolon = contentType.find(';');
    if (!EqualsNoCase(Trim(contentType.substr(0, semicolon)), "application/json")) return false;
    if (semicolon == std::string_view::npos) return true;
    // The only parameter JSON has: a charset, and JSON is UTF-8.
    const std::string parameter = AsciiLower(Trim(contentType.substr(semicolon + 1)));
    std::string compact;
    for (char c : parameter) {
        if (c != ' ' && c != '"') compact += c;
    }
    return compact == "charset=utf-8";
}

Verdict Refuse(int status, std::string reason, std::string allow = {}) {
    Verdict v;
    v.status = status;
    v.reason = std::move(reason);
    v.allow = std::move(allow);
    return v;
}

}  // namespace

std::string OriginOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return {};
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    const std::string_view origin = url.substr(0, end);
    if (origin.size() == scheme + 3) return {};
    return AsciiLower(origin);
}

std::vector<std::string> TrustedOrigins(const ListenerIdentity& listener, const MachineState& machine) {
    std::vector<std::string> trusted;
    for (const std::string& origin : listener.allowedOrigins) {
        if (!machine.otherSessions || !IsLoopbackOrigin(origin)) trusted.push_back(origin);
    }
    return trusted;
}

std::string PagePolicy(const ListenerIdentity& listener, const MachineState& machine) {
    std::string policy = "frame-ancestors 'self' http://127.0.0.1:" + std::to_string(listener.port);
    for (const std::string& origin : TrustedOrigins(listener, machine)) policy += " " + origin;
    return policy;
}

// A missing Referer, or one with no origin, severs. The bridge's own origin or a trusted one keeps
// the opener, and any other origin severs. OriginOf lowers the Referer's origin, matching the
// lower-case list.
bool SeverOpener(const ListenerIdentity& listener, const RequestHead& head, const MachineState& machine) {
    const std::string from = head.referer ? OriginOf(*head.referer) : std::string();
    if (from.empty()) return true;
    if (IsOwnOrigin(listener.port, from)) return false;
    const std::vector<std::string> trusted = TrustedOrigins(listener, machine);
    return std::find(trusted.begin(), trusted.end(), from) == trusted.end();
}

bool IsOwnOrigin(int port, std::string_view origin) {
    return AsciiLower(origin) == "http://127.0.0.1:" + std::to_string(port);
}

// Time depends only on the longer length: every position is visited and a missing byte counts as
// zero. A length mismatch alone sets difference, so "ab" and "ab\0" still differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

std::optional<int> PortForSession(int basePort, unsigned long sessionId) {
    // The sessionId check comes before the sum so the addition cannot wrap. Base 40000 and session
    // 3 give 40003; base 65000 and session 600 give 65600, and so none.
    if (basePort < 1 || sessionId > 65535UL) return std::nullopt;
    const unsigned long port = static_cast<unsigned long>(basePort) + sessionId;
    if (port > 65535UL) return std::nullopt;
    return static_cast<int>(port);
}

Verdict JudgeRequest(const ListenerIdentity& listener, const RequestHead& head, const MachineState& machine) {
    const std::string port = std::to_string(listener.port);
    if (!head.host) return Refuse(400, "no Host header");
    if (!EqualsNoCase(*head.host, "127.0.0.1:" + port))
        return Refuse(403, "Host " + Printable(*head.host) + " is not this bridge (127.0.0.1:" + port + ")");

    std::string allowOrigin;
    if (head.origin) {
        const std::string lower = AsciiLower(*head.origin);
        const bool listed = std::find(listener.allowedOrigins.begin(), listener.allowedOrigins.end(), lower) !=
                            listener.allowedOrigins.end();
        if (listed && machine.otherSessions && IsLoopbackOrigin(lower))
            return Refuse(403, "origin " + Printable(*head.origin) +
                                   " is on this machine, and another desktop session exists: any of its users "
                                   "could serve it (such origins count only while this machine has one session)");
        // The bridge's own origin passes unlisted but leaves allowOrigin empty, so it gets no CORS
        // answer.
        if (!listed && !IsOwnOrigin(listener.port, *head.origin))
            return Refuse(403, "origin " + Printable(*head.origin) +
                                   " may not use this bridge (a desk adds it to [Listener] AllowedOrigins)");
        // Keeps the Origin as sent, not the lowered copy used for the lookup.
        if (listed) allowOrigin = std::string(*head.origin);
    }

    const std::string_view path = PathOf(head.target);
    Verdict verdict;
    verdict.allowOrigin = allowOrigin;
    if (path == "/" || path == "/index.html") {
        if (head.method != "GET" && head.method != "HEAD")
            return Refuse(405, "the page is read with GET", "GET, HEAD");
        verdict.route = Route::Page;
        // The page carries the token: no other origin may read it, listed or not. A listed agent frames or opens
        // it; it never fetches it.
        verdict.allowOrigin.clear();
        verdict.pagePolicy = PagePolicy(listener, machine);
        verdict.severOpener = SeverOpener(listener, head, machine);
        verdict.openerSeen = head.referer.has_value() ||
                             (head.fetchSite && (EqualsNoCase(*head.fetchSite, "cross-site") ||
                                                 EqualsNoCase(*head.fetchSite, "same-site")));
        if (head.referer) verdict.openerOrigin = OriginOf(*head.referer);
        return verdict;
    }
    if (path != kPilotPath) return Refuse(404, "no such path " + Printable(path) + " (GET / or POST /pilot)");

    if (head.method == "OPTIONS") {
        // A browser asks before a page of another origin posts: only the listed origins are told yes.
        if (allowOrigin.empty())
            return Refuse(403, "a preflight request from no listed origin", "POST, OPTIONS");
        verdict.route = Route::Preflight;
        return verdict;
    }
    if (head.method != "POST") return Refuse(405, "a pilot is a POST, never " + Printable(head.method, 16), "POST");
    // A present but empty token header is treated as absent (401), not as wrong (403).
    if (!head.token || head.token->empty()) return Refuse(401, std::string("no ") + kTokenHeader + " header");
    if (!ConstantTimeEquals(*head.token, listener.token)) return Refuse(403, std::string("wrong ") + kTokenHeader);
    if (!head.contentType || !IsJsonContentType(*head.contentType))
        return Refuse(415, "the body must be Content-Type application/json, not " +
                               (head.contentType ? Printable(*head.contentType) : std::string("none")));
    verdict.route = Route::Pilot;
    return verdict;
}

}  // namespace qxbridge
