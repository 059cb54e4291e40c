// Who may use the bridge's listener, and for what: the checks every HTTP request passes before it is read
// further. Pure: the request's method, path and headers in, a route or a refusal (status and reason) out.
//
// Any web page the trader opens can send requests to 127.0.0.1, and on a shared machine any other user's program
// can listen beside the bridge, so:
// - the Host must name this listener as 127.0.0.1:PORT: a page reaching it through a DNS name that was rebound to
//   127.0.0.1 carries its own name, and "localhost" is not trusted at all (browsers try [::1] first for it, where
//   another user's program can serve "the bridge's own origin");
// - a request carrying an Origin (every browser sends one on a POST) must come from the bridge's own origin or
//   one listed in the configuration; a listed origin on this machine (another port of 127.0.0.1) counts only
//   while no other desktop session exists, since any user of the machine could serve it;
// - a pilot moves the terminal: POST only, with the per-session token and a JSON body (a form or a text/plain
//   body, which a page may send anywhere without asking, is refused);
// - the page holds the token: no other origin may read it (no CORS on it), and only the desk's agents may frame
//   it or keep the window they opened it in.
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

// What the listener knows of the machine when it judges a request: whether a desktop session other than its own
// exists (true when that cannot be told).
struct MachineState {
    bool otherSessions = true;
};

enum class Route { Refused, Page, Pilot, Preflight };

struct Verdict {
    Route route = Route::Refused;
    int status = 0;           // the HTTP status of a refusal
    std::string reason;       // one printable line for a refusal
    std::string allowOrigin;  // for CORS headers on a pilot or a preflight: the request's listed foreign Origin
    std::string allow;        // the methods a 405 names
    // For the page: the Content-Security-Policy (frame-ancestors), and whether to cut the page off from the
    // window that opened it (Cross-Origin-Opener-Policy: same-origin).
    std::string pagePolicy;
    bool severOpener = false;
    bool openerSeen = false;   // the request says a page opened it (a Referer, or a cross-site navigation)
    std::string openerOrigin;  // the Referer's origin, for the log line of a page cut off
};

Verdict JudgeRequest(const ListenerIdentity& listener, const RequestHead& head, const MachineState& machine);

// The listed origins that count now: all of them, but those on this machine only while no other session exists.
std::vector<std::string> TrustedOrigins(const ListenerIdentity& listener, const MachineState& machine);

// The adapter page answers whichever desktop agent holds it (its parent frame, or the window that opened it):
// a page of any site that framed or opened it could raise intents to it and so pilot the terminal with the
// token the page holds. So the page may be framed only by the bridge's own origin and the trusted listed ones
// (frame-ancestors), and it is cut off from its opener unless the Referer names one of those: a page opened by
// hand or by a program has no opener to lose, and a navigation without Sec-Fetch headers or without a Referer
// proves nothing.
std::string PagePolicy(const ListenerIdentity& listener, const MachineState& machine);
bool SeverOpener(const ListenerIdentity& listener, const RequestHead& head, const MachineState& machine);

// The origin of a URL (scheme://host[:port], lower case); empty when it has none.
std::string OriginOf(std::string_view url);

// The origin the bridge's own page has: http://127.0.0.1:PORT.
bool IsOwnOrigin(int port, std::string_view origin);

// Equal texts, in a time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// The port of the listener in a desktop session: base + session id (sessions of a terminal server never share
// one); none when that passes 65535.
std::optional<int> PortForSession(int basePort, unsigned long sessionId);

}  // namespace qxbridge
