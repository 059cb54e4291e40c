// Who may use the bridge's listener, and for what: the checks every HTTP request passes before it is read
// further. Pure: the request's method, path and headers in, a route or a refusal (status and reason) out.
//
// Any web page the trader opens can send requests to 127.0.0.1, so:
// - the Host must name this listener (127.0.0.1:PORT or localhost:PORT): a page reaching it through a DNS name
//   that was rebound to 127.0.0.1 carries its own name;
// - a request carrying an Origin (every browser sends one on a POST) must come from the bridge's own origin or
//   one listed in the configuration;
// - a pilot moves the terminal: POST only, with the per-session token and a JSON body (a form or a text/plain
//   body, which a page may send anywhere without asking, is refused).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxbridge {

inline constexpr char kTokenHeader[] = "X-QXPilot-Token";
inline constexpr char kPilotPath[] = "/pilot";

struct ListenerIdentity {
    int port = 0;
    std::string token;
    std::vector<std::string> allowedOrigins;  // lower case, as BridgeConfig keeps them
};

// The parts of a request the checks read; an absent header is nullopt (an empty one is present and empty).
struct RequestHead {
    std::string_view method;
    std::string_view target;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> token;
    std::optional<std::string_view> contentType;
    // What a browser says of a navigation: Sec-Fetch-Site, Sec-Fetch-Dest and the Referer.
    std::optional<std::string_view> fetchSite;
    std::optional<std::string_view> fetchDest;
    std::optional<std::string_view> referer;
};

enum class Route { Refused, Page, Pilot, Preflight };

struct Verdict {
    Route route = Route::Refused;
    int status = 0;           // the HTTP status of a refusal
    std::string reason;       // one printable line for a refusal
    std::string allowOrigin;  // for CORS headers: the request's Origin when it is a listed foreign origin
    std::string allow;        // the methods a 405 names
    // For the page: the Content-Security-Policy (frame-ancestors), and whether to cut the page off from the
    // window that opened it (Cross-Origin-Opener-Policy: same-origin).
    std::string pagePolicy;
    bool severOpener = false;
    std::string openerOrigin;  // the Referer's origin, for the log line of a page cut off
};

Verdict JudgeRequest(const ListenerIdentity& listener, const RequestHead& head);

// The adapter page answers whichever desktop agent holds it (its parent frame, or the window that opened it):
// a page of any site that framed or opened it could raise intents to it and so pilot the terminal with the
// token the page holds. So the page may be framed only by the bridge's own origins and the listed ones
// (frame-ancestors), and a page opened from elsewhere (a navigation whose Referer names another origin, or
// none) is cut off from its opener; a page opened by hand (Sec-Fetch-Site: none) or by a program (no Sec-Fetch
// headers) keeps no opener to cut.
std::string PagePolicy(const ListenerIdentity& listener);
bool SeverOpener(const ListenerIdentity& listener, const RequestHead& head);

// The origin of a URL (scheme://host[:port], lower case); empty when it has none.
std::string OriginOf(std::string_view url);

// The origins the bridge's own pages have: http://127.0.0.1:PORT and http://localhost:PORT.
bool IsOwnOrigin(int port, std::string_view origin);

// Equal texts, in a time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// The port of the listener in a desktop session: base + session id (sessions of a terminal server never share
// one); none when that passes 65535.
std::optional<int> PortForSession(int basePort, unsigned long sessionId);

}  // namespace qxbridge
