// Who may use the listener: the request checks as a table, the per-session port rule, and the configuration's
// [Listener] and [Adapter] sections.
#include "bridge/BridgeConfig.h"
#include "bridge/RequestPolicy.h"
#include "tests/bridge/BridgeFixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qxbridge {
namespace {

// A 64-character token. The refusal cases change it by length and by its last character.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The listener the requests are judged against: port 47801, kToken, and two listed origins, one
// remote over https and one on loopback.
ListenerIdentity Identity() { return {47801, kToken, {"https://agent.example.com", "http://127.0.0.1:8123"}}; }

// One request and its expected verdict. A header given as N is absent. `status` and `reasonHas`
// matter only when `route` is Refused, and `allowOrigin` only when it is not.
struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::optional<const char*> host, origin, token, contentType;
    Route route;
    int status;             // for a refusal
    const char* reasonHas;  // a part of the reason, for a refusal
    // The Access-Control origin expected to be echoed. It is empty when none is echoed, as for
    // programs, the page and the own origin.
    const char* allowOrigin;
    bool otherSessions = false;  // another desktop session exists on the machine
};

constexpr auto N = std::nullopt;
const char* const kJson = "application/json";
// kHost and kOwn use the port from Identity(), so any other port, or a localhost name, fails the
// Host or Origin check.
const char* const kHost = "127.0.0.1:47801";
const char* const kOwn = "http://127.0.0.1:47801";

const Case kCases[] = {
    // What passes.
    {"pilot from a program", "POST", "/pilot", kHost, N, kToken, kJson, Route::Pilot, 0, "", ""},
    {"pilot from the adapter page", "POST", "/pilot", kHost, kOwn, kToken, "application/json; charset=UTF-8",
     Route::Pilot, 0, "", ""},
    {"pilot from a listed origin", "POST", "/pilot", kHost, "https://AGENT.example.com", kToken, kJson, Route::Pilot,
     0, "", "https://AGENT.example.com"},
    {"pilot from a listed origin while other sessions exist", "POST", "/pilot", kHost, "https://agent.example.com",
     kToken, kJson, Route::Pilot, 0, "", "https://agent.example.com", true},
    {"the page", "GET", "/", kHost, N, N, N, Route::Page, 0, "", ""},
    {"the page by name, with a query", "GET", "/index.html?x=1", kHost, N, N, N, Route::Page, 0, "", ""},
    {"the page's head", "HEAD", "/", kHost, N, N, N, Route::Page, 0, "", ""},
    // The page holds the token: a listed origin may frame or open it, never read it.
    {"a listed origin fetching the page", "GET", "/", kHost, "https://agent.example.com", N, N, Route::Page, 0, "",
     ""},
    {"preflight of a listed origin", "OPTIONS", "/pilot", kHost, "https://agent.example.com", N, N, Route::Preflight,
     0, "", "https://agent.example.com"},
    {"preflight of a listed origin on this machine", "OPTIONS", "/pilot", kHost, "http://127.0.0.1:8123", N, N,
     Route::Preflight, 0, "", "http://127.0.0.1:8123"},
    {"pilot from a listed origin on this machine", "POST", "/pilot", kHost, "http://127.0.0.1:8123", kToken, kJson,
     Route::Pilot, 0, "", "http://127.0.0.1:8123"},
    // Host: DNS rebinding, another port, none, and localhost (where another user may serve [::1]).
    {"rebound name", "POST", "/pilot", "evil.example:47801", N, kToken, kJson, Route::Refused, 403, "Host", ""},
    {"another port", "POST", "/pilot", "127.0.0.1:47802", N, kToken, kJson, Route::Refused, 403, "Host", ""},
    {"host without port", "GET", "/", "127.0.0.1", N, N, N, Route::Refused, 403, "Host", ""},
    {"no host", "GET", "/", N, N, N, N, Route::Refused, 400, "no Host", ""},
    {"localhost", "POST", "/pilot", "localhost:47801", N, kToken, kJson, Route::Refused, 403,
     "is not this bridge (127.0.0.1:47801)", ""},
    {"localhost reading the page", "GET", "/", "LOCALHOST:47801", N, N, N, Route::Refused, 403, "Host", ""},
    {"IPv6 loopback", "GET", "/", "[::1]:47801", N, N, N, Route::Refused, 403, "Host", ""},
    // Origin.
    {"foreign origin", "POST", "/pilot", kHost, "https://evil.example", kToken, kJson, Route::Refused, 403,
     "origin", ""},
    {"null origin", "POST", "/pilot", kHost, "null", kToken, kJson, Route::Refused, 403, "origin", ""},
    {"own origin on another port", "POST", "/pilot", kHost, "http://127.0.0.1:47802", kToken, kJson, Route::Refused,
     403, "origin", ""},
    {"the bridge's port under localhost", "POST", "/pilot", kHost, "http://localhost:47801", kToken, kJson,
     Route::Refused, 403, "may not use this bridge", ""},
    {"foreign origin reading the page", "GET", "/", kHost, "https://evil.example", N, N, Route::Refused, 403, "origin",
     ""},
    {"preflight of a foreign origin", "OPTIONS", "/pilot", kHost, "https://evil.example", N, N, Route::Refused, 403,
     "origin", ""},
    {"preflight of the own origin", "OPTIONS", "/pilot", kHost, kOwn, N, N, Route::Refused, 403, "preflight", ""},
    // A listed origin on this machine, while another user's session could serve it.
    {"listed origin on this machine, other sessions", "POST", "/pilot", kHost, "http://127.0.0.1:8123", kToken, kJson,
     Route::Refused, 403, "another desktop session exists", "", true},
    {"its preflight, other sessions", "OPTIONS", "/pilot", kHost, "http://127.0.0.1:8123", N, N, Route::Refused, 403,
     "another desktop session exists", "", true},
    // Token.
    {"no token", "POST", "/pilot", kHost, N, N, kJson, Route::Refused, 401, "no X-QXPilot-Token", ""},
    {"empty token", "POST", "/pilot", kHost, N, "", kJson, Route::Refused, 401, "no X-QXPilot-Token", ""},
    {"wrong token", "POST", "/pilot", kHost, N, "0123", kJson, Route::Refused, 403, "wrong", ""},
    {"token one digit off", "POST", "/pilot", kHost, N,
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee", kJson, Route::Refused, 403, "wrong", ""},
    // Method, path, body kind.
    {"GET with side effects", "GET", "/pilot?isin=FR0000120271", kHost, N, kToken, N, Route::Refused, 405, "POST", ""},
    {"PUT", "PUT", "/pilot", kHost, N, kToken, kJson, Route::Refused, 405, "POST", ""},
    {"POST to the page", "POST", "/", kHost, N, kToken, kJson, Route::Refused, 405, "GET", ""},
    {"unknown path", "GET", "/admin", kHost, N, N, N, Route::Refused, 404, "no such path", ""},
    {"a form", "POST", "/pilot", kHost, N, kToken, "application/x-www-form-urlencoded", Route::Refused, 415,
     "application/json", ""},
    {"plain text", "POST", "/pilot", kHost, N, kToken, "text/plain", Route::Refused, 415, "application/json", ""},
    {"no content type", "POST", "/pilot", kHost, N, kToken, N, Route::Refused, 415, "none", ""},
    {"JSON in another charset", "POST", "/pilot", kHost, N, kToken, "application/json; charset=latin1",
     Route::Refused, 415, "application/json", ""},
};

TEST(ListenerRulesTest, EachRequestIsRoutedOrRefusedWithItsStatus) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The head is built with no Sec-Fetch or Referer fields; the navigation test below
        // supplies those.
        RequestHead head{c.method, c.target, c.host, c.origin, c.token, c.contentType};
        const Verdict v = JudgeRequest(Identity(), head, MachineState{c.otherSessions});
        EXPECT_EQ(v.route, c.route);
        if (c.route == Route::Refused) {
            EXPECT_EQ(v.status, c.status);
            EXPECT_NE(v.reason.find(c.reasonHas), std::string::npos) << v.reason;
            // Refusal reasons are printable ASCII, whatever bytes the request held.
            for (char ch : v.reason) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << v.reason;
        } else {
            EXPECT_EQ(v.allowOrigin, c.allowOrigin);
        }
    }
}

// The page policy allows framing by itself, the own origin and the listed origins. While another
// session exists, it drops the listed origin on this machine but keeps the https one.
TEST(ListenerRulesTest, OnlyTheDesksAgentsMayHoldThePage) {
    const MachineState alone{false};
    const MachineState shared{true};
    EXPECT_EQ(PagePolicy(Identity(), alone),
              "frame-ancestors 'self' http://127.0.0.1:47801 https://agent.example.com http://127.0.0.1:8123");
    // Another user's session could serve the listed origin of this machine: it frames nothing then.
    EXPECT_EQ(PagePolicy(Identity(), shared), "frame-ancestors 'self' http://127.0.0.1:47801 https://agent.example.com");
    // `site`, `dest` and `referer` are the Sec-Fetch-Site, Sec-Fetch-Dest and Referer headers.
    // `sever` is whether the page must cut off its opener. `openerSeen` is whether the request
    // gave any sign of an opener.
    struct Navigation {
        const char* name;
        std::optional<const char*> site, dest, referer;
        bool sever;
        bool openerSeen;
        bool otherSessions = false;
    };
    // The table shows that a referrer is kept only when its origin is the bridge's own or a listed
    // one, compared without case and without its path. In every other case the opener is severed.
    // openerSeen is false only for a typed navigation and for a request with no Sec-Fetch headers
    // and no referrer.
    const Navigation kNavigations[] = {
        // Nothing proves who opened these: cut off (a page opened by hand or by a program has nothing to lose).
        {"typed or bookmarked", "none", "document", N, true, false},
        {"a program (no Sec-Fetch headers)", N, N, N, true, false},
        {"no Sec-Fetch headers, another site's referrer", N, N, "https://evil.example/", true, true},
        {"no Sec-Fetch headers, a listed agent's referrer", N, N, "https://agent.example.com/", false, true},
        {"opened with no referrer", "cross-site", "document", N, true, true},
        {"opened with a referrer that is no URL", "cross-site", "document", "about:blank", true, true},
        {"opened by any other page", "cross-site", "document", "https://evil.example/", true, true},
        {"opened by another loopback port", "same-site", "document", "http://127.0.0.1:9999/", true, true},
        {"opened from localhost, whoever serves it", "same-site", "document", "http://localhost:47801/", true, true},
        {"framed by any page (frame-ancestors refuses the frame)", "cross-site", "iframe", "https://evil.example/",
         true, true},
        // The bridge itself and the listed agents keep it.
        {"reloaded", "same-origin", "document", "http://127.0.0.1:47801/", false, true},
        {"opened by a listed agent", "cross-site", "document", "https://agent.example.com/", false, true},
        {"opened by a listed agent, full referrer", "cross-site", "document", "https://Agent.Example.com/desk?x=1",
         false, true},
        {"opened by a listed agent on loopback", "same-site", "document", "http://127.0.0.1:8123/", false, true},
        {"opened by a listed agent on loopback, other sessions", "same-site", "document", "http://127.0.0.1:8123/",
         true, true, true},
    };
    for (const Navigation& n : kNavigations) {
        SCOPED_TRACE(n.name);
        // Every navigation is a plain page GET on the right Host, so it always routes to the page,
        // whatever its headers say.
        RequestHead head{"GET", "/", kHost, N, N, N, n.site, n.dest, n.referer};
        const MachineState machine{n.otherSessions};
        const Verdict v = JudgeRequest(Identity(), head, machine);
        ASSERT_EQ(v.route, Route::Page);
        EXPECT_EQ(v.severOpener, n.sever);
        EXPECT_EQ(v.openerSeen, n.openerSeen);
        // The verdict carries the page policy for the same machine state, and the page never
        // echoes an allowed origin.
        EXPECT_EQ(v.pagePolicy, PagePolicy(Identity(), machine));
        EXPECT_EQ(v.allowOrigin, "");
    }
    // OriginOf lowercases the scheme and host, keeps an explicit port, and drops the path, query
    // and fragment. A string that is not a URL, or has no host, gives "".
    EXPECT_EQ(OriginOf("https://Agent.Example.com:8443/a/b?c#d"), "https://agent.example.com:8443");
    EXPECT_EQ(OriginOf("http://127.0.0.1:8123"), "http://127.0.0.1:8123");
    EXPECT_EQ(OriginOf("about:blank"), "");
    EXPECT_EQ(OriginOf("https://"), "");
}

TEST(ListenerRulesTest, AHostileHeaderCannotSplitTheReason) {
    // The view length, 19, covers the whole string including the CR and LF, so the bad Host
    // reaches the judge intact.
    RequestHead head{"POST", "/pilot", std::string_view("evil\r\nX-Injected: 1", 19), N, N, N};
    const Verdict v = JudgeRequest(Identity(), head, MachineState{});
    EXPECT_EQ(v.status, 403);
    EXPECT_EQ(v.reason.find('\r'), std::string::npos);
    EXPECT_EQ(v.reason.find('\n'), std::string::npos);
    RequestHead longOrigin{"POST", "/pilot", kHost, std::string_view(std::string(100000, 'a')), kToken, kJson};
    EXPECT_LT(JudgeRequest(Identity(), longOrigin, MachineState{}).reason.size(), 300u);
}

TEST(ListenerRulesTest, TokensCompareWhole) {
    // Equal length and equal content are both required: one extra or one missing character fails.
    // Two empty strings are equal.
    EXPECT_TRUE(ConstantTimeEquals(kToken, kToken));
    EXPECT_FALSE(ConstantTimeEquals(kToken, std::string(kToken) + "0"));
    EXPECT_FALSE(ConstantTimeEquals(std::string(kToken).substr(0, 63), kToken));
    EXPECT_FALSE(ConstantTimeEquals("", kToken));
    EXPECT_TRUE(ConstantTimeEquals("", ""));
}

TEST(ListenerRulesTest, EachSessionHasItsOwnPort) {
    // The port is the base plus the session number. 47800 + 17735 = 65535 is the last valid port,
    // so 17736 overflows and gives nullopt, as does a huge session number. A base of 0 gives
    // nullopt for any session.
    EXPECT_EQ(PortForSession(47800, 0), 47800);
    EXPECT_EQ(PortForSession(47800, 1), 47801);
    EXPECT_EQ(PortForSession(47800, 17735), 65535);
    EXPECT_EQ(PortForSession(47800, 17736), std::nullopt);
    EXPECT_EQ(PortForSession(47800, 4000000000UL), std::nullopt);
    EXPECT_EQ(PortForSession(0, 1), std::nullopt);
}

TEST(ListenerRulesTest, TheOwnOriginIs127001OnTheListenersPort) {
    EXPECT_TRUE(IsOwnOrigin(47801, "http://127.0.0.1:47801"));
    EXPECT_TRUE(IsOwnOrigin(47801, "HTTP://127.0.0.1:47801"));
    EXPECT_FALSE(IsOwnOrigin(47801, "http://localhost:47801"));  // another user may serve localhost on [::1]
    EXPECT_FALSE(IsOwnOrigin(47801, "http://[::1]:47801"));
    EXPECT_FALSE(IsOwnOrigin(47801, "https://127.0.0.1:47801"));
    EXPECT_FALSE(IsOwnOrigin(47801, "http://127.0.0.1:4780"));
    EXPECT_FALSE(IsOwnOrigin(47801, "http://127.0.0.1:478011"));
    EXPECT_FALSE(IsOwnOrigin(47801, "http://127.0.0.1"));
    EXPECT_FALSE(IsOwnOrigin(47801, "http://127.0.0.2:47801"));
}

TEST(ListenerRulesTest, OriginsOfThisMachineAreKnown) {
    for (const char* origin : {"http://127.0.0.1:8123", "http://127.1.2.3", "https://127.0.0.1:8443", "http://localhost",
                               "http://LOCALHOST:80", "http://localhost.:8000", "http://agent.localhost:9000",
                               "http://0.0.0.0:8080"}) {
        SCOPED_TRACE(origin);
        EXPECT_TRUE(IsLoopbackOrigin(origin));
    }
    // Look-alikes do not count: names that only start with 127 or localhost, private network
    // addresses, and 1270.0.0.1.
    for (const char* origin : {"https://agent.example.com", "http://127.example.com", "http://localhost.example.com",
                               "http://10.0.0.1", "http://1270.0.0.1", "https://notlocalhost"}) {
        SCOPED_TRACE(origin);
        EXPECT_FALSE(IsLoopbackOrigin(origin));
    }
}

TEST(ListenerRulesTest, ListenerAndAdapterSectionsAreRead) {
    // AllowedOrigins may be separated by blanks or commas. Each origin is stored lowercased, and
    // plain http is accepted here because both http origins are on loopback.
    const std::string text = std::string(testing::kDeskBridge) +
                             "[Listener]\nPort=50000\nAllowedOrigins=https://Agent.Example.com http://127.0.0.1:8123,"
                             "https://b.example:8443 http://localhost:9000\n[Adapter]\nFollowChannel=yes\n";
    const ConfigParse parse = ParseBridgeConfig(text);
    EXPECT_TRUE(parse.problems.empty()) << (parse.problems.empty() ? "" : parse.problems[0].reason);
    EXPECT_EQ(parse.config.basePort, 50000);
    EXPECT_EQ(parse.config.allowedOrigins,
              (std::vector<std::string>{"https://agent.example.com", "http://127.0.0.1:8123", "https://b.example:8443",
                                        "http://localhost:9000"}));
    EXPECT_TRUE(parse.config.followChannel);

    // Without these sections, the default base port is used, no origin is listed, and the channel
    // is not followed.
    const ConfigParse defaults = ParseBridgeConfig(testing::kDeskBridge);
    EXPECT_EQ(defaults.config.basePort, kDefaultBasePort);
    EXPECT_TRUE(defaults.config.allowedOrigins.empty());
    EXPECT_FALSE(defaults.config.followChannel);
}

TEST(ListenerRulesTest, OriginsThatWouldLetAnyPageInAreRefused) {
    struct Bad {
        const char* line;
        const char* reasonHas;
    };
    // Each bad line must yield exactly one problem and leave the port and origins at their
    // defaults. An http origin is refused only when its host is not on loopback; uppercase HTTP is
    // no way round that.
    const Bad kBad[] = {
        {"AllowedOrigins=*", "not an origin"},
        {"AllowedOrigins=null", "not an origin"},
        {"AllowedOrigins=https://agent.example.com/path", "not an origin"},
        {"AllowedOrigins=file://", "not an origin"},
        {"AllowedOrigins=https://*.example.com", "not an origin"},
        {"AllowedOrigins=https://a.example:0", "not an origin"},
        {"AllowedOrigins=https://a.example:70000", "not an origin"},
        // Plain http from another host: anyone on the network path could put script in it.
        {"AllowedOrigins=http://desk.example.com", "is plain http"},
        {"AllowedOrigins=http://10.1.2.3:8080", "is plain http"},
        {"AllowedOrigins=HTTP://agent.example.com", "is plain http"},
        {"Port=80", "Port"},
        {"Port=65001", "Port"},
        {"Where=1", "unknown key"},
    };
    for (const Bad& bad : kBad) {
        SCOPED_TRACE(bad.line);
        const ConfigParse parse = ParseBridgeConfig(std::string(testing::kDeskBridge) + "[Listener]\n" + bad.line + "\n");
        ASSERT_EQ(parse.problems.size(), 1u);
        EXPECT_NE(parse.problems[0].reason.find(bad.reasonHas), std::string::npos) << parse.problems[0].reason;
        EXPECT_TRUE(parse.config.allowedOrigins.empty());
        EXPECT_EQ(parse.config.basePort, kDefaultBasePort);
    }
    // An unreadable FollowChannel value is one problem and leaves the setting off.
    const ConfigParse follow = ParseBridgeConfig(std::string(testing::kDeskBridge) + "[Adapter]\nFollowChannel=maybe\n");
    ASSERT_EQ(follow.problems.size(), 1u);
    EXPECT_FALSE(follow.config.followChannel);
}

}  // namespace
}  // namespace qxbridge
