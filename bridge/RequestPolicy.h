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
};

enum class Route { Refused, Page, Pilot, Preflight };

struct Verdict {
    Route route = Route::Refused;
    int status = 0;           // the HTTP status of a refusal
    std::string reason;       // one printable line for a refusal
    std::string allowOrigin;  // for CORS headers: the request's Origin when it is a listed foreign origin
    std::string allow;        // the methods a 405 names
};

Verdict JudgeRequest(const ListenerIdentity& listener, const RequestHead& head);

// The origins the bridge's own pages have: http://127.0.0.1:PORT and http://localhost:PORT.
bool IsOwnOrigin(int port, std::string_view origin);

// Equal texts, in a time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// The port of the listener in a desktop session: base + session id (sessions of a terminal server never share
// one); none when that passes 65535.
std::optional<int> PortForSession(int basePort, unsigned long sessionId);

}  // namespace qxbridge
