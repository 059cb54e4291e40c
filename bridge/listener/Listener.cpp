#include "bridge/listener/Listener.h"

#include "bridge/InstrumentMapping.h"
#include "bridge/IntentRoutes.h"
#include "bridge/PilotJson.h"
#include "client/IQXPilotSt.h"
#include "bridge/Text.h"
#include "bridge/listener/DaemonLink.h"
#include "bridge/listener/PeerLookup.h"
#include "bridge/listener/PeerSession.h"

#include <boost/asio.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <optional>

namespace qxbridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::optional<std::string_view> Header(const http::request<http::string_body>& request, std::string_view name) {
    const auto found = request.find(beast::string_view(name.data(), name.size()));
    if (found == request.end()) return std::nullopt;
    const beast::string_view value = found->value();
    return std::string_view(value.data(), value.size());
}

// The library call that pilots `windows` (DaemonLink's CallPilot).
std::string CallName(WindowSet windows) {
    return (windows & kAllWindows) == kAllWindows ? "PilotQuodrix" : "PilotQuodrixWindows";
}

std::string Intent(const std::optional<std::string>& intent, const std::optional<std::string>& channel) {
    if (intent) return *intent;
    return "broadcast on " + (channel ? Printable(*channel) : std::string("a user channel"));
}

}  // namespace

struct Listener::Impl {
    Impl(ListenerSetup s, PilotWorker& w, BridgeLog& l)
        : setup(std::move(s)), worker(w), log(l), budget(setup.limits.maxConnections, setup.limits.maxPerProcess),
          hasLoopbackOrigins(std::any_of(setup.identity.allowedOrigins.begin(), setup.identity.allowedOrigins.end(),
                                         [](const std::string& o) { return IsLoopbackOrigin(o); })) {}

    ListenerSetup setup;
    PilotWorker& worker;
    BridgeLog& log;
    // Before the io_context: connections still queued in it give their slots back as it is destroyed.
    ConnectionBudget budget;
    std::uint64_t nextRequest = 0;
    const bool hasLoopbackOrigins;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    unsigned acceptFailures = 0;
    bool ownersNamed = true;
    // After the io_context: stopped (its thread joined) before the context its answers are posted to goes.
    std::unique_ptr<PeerLookup> lookup;

    void Accept();
    void OnAccepted(beast::error_code ec, tcp::socket socket);
    // What a request is judged with: whether another desktop session exists now. Asked only where it matters
    // (a listed origin of this machine), and anew for each request: a session that logs on counts at once.
    MachineState Machine() const {
        return MachineState{hasLoopbackOrigins ? OtherSessionsExist(setup.session) : true};
    }
};

std::chrono::milliseconds AcceptRetryDelay(unsigned failures) {
    if (failures == 0) return std::chrono::milliseconds(0);
    const unsigned shift = failures - 1 < 7 ? failures - 1 : 7;  // 10 ms << 7 passes the 1 s cap
    const auto delay = std::chrono::milliseconds(10LL << shift);
    return delay < std::chrono::milliseconds(1000) ? delay : std::chrono::milliseconds(1000);
}

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Listener::Impl& owner)
        : m_stream(std::move(socket)), m_owner(owner), m_answerTimer(m_owner.io) {
        beast::error_code ec;
        const tcp::endpoint remote = m_stream.socket().remote_endpoint(ec);
        if (!ec && remote.address().is_v4()) {
            m_ends.peerAddress = htonl(remote.address().to_v4().to_uint());
            m_ends.peerPort = remote.port();
        }
        const tcp::endpoint local = m_stream.socket().local_endpoint(ec);
        if (!ec && local.address().is_v4()) {
            m_ends.listenerAddress = htonl(local.address().to_v4().to_uint());
            m_ends.listenerPort = local.port();
        }
    }
    ~Connection() {
        if (m_admitted) m_owner.budget.Release(m_peer.pid);
    }

    // Nothing is read before the peer is known: the page carries the token, and a program of another session
    // may not even read it. The lookup runs off this thread; its verdict comes back here.
    bool Start() {
        auto executor = m_owner.io.get_executor();
        return m_owner.lookup->Submit(m_ends, [self = shared_from_this(), executor](const PeerVerdict& verdict) {
            asio::post(executor, [self, verdict] { self->OnIdentified(verdict); });
        });
    }

    // The socket, for a connection refused before it was ever started.
    tcp::socket Release() { return m_stream.release_socket(); }

private:
    std::string Who() const {
        std::string who = Address() + ":" + std::to_string(m_ends.peerPort);
        if (m_peer.pid) who += ", process " + std::to_string(*m_peer.pid);
        return who;
    }
    std::string Address() const {
        const std::uint32_t a = ntohl(m_ends.peerAddress);
        return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
               std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
    }

    void OnIdentified(const PeerVerdict& verdict) {
        m_peer = verdict;
        if (!verdict.admit) {
            Refuse(403, verdict.reason);
            return;
        }
        switch (m_owner.budget.Admit(verdict.pid)) {
        case ConnectionBudget::Admission::Admitted: m_admitted = true; break;
        case ConnectionBudget::Admission::Full:
            Refuse(429, std::to_string(m_owner.budget.total()) + " connections are open already");
            return;
        case ConnectionBudget::Admission::ProcessFull:
            Refuse(429, "process " + std::to_string(*verdict.pid) + " holds " +
                            std::to_string(m_owner.budget.perProcess()) + " connections already");
            return;
        }
        Read();
    }

    void Read() {
        // One read at a time: the parser a pending read uses must never be replaced under it.
        if (m_reading) return;
        m_reading = true;
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_owner.setup.limits.maxHeaderBytes));
        m_parser->body_limit(kMaxBodyBytes);
        m_stream.expires_after(m_owner.setup.limits.requestTime);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        m_reading = false;
        if (ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
            ec == asio::error::connection_aborted || ec == asio::error::operation_aborted) {
            Close();
            return;
        }
        if (ec == beast::error::timeout) {
            // An idle connection kept after an answer ends quietly; one that never finished a request is refused.
            if (m_answered == 0 || m_buffer.size() > 0 || m_parser->got_some()) {
                LogRefusal(408, "no complete request within " +
                                    std::to_string(m_owner.setup.limits.requestTime.count()) +
                                    " ms: connection closed");
            }
            Close();  // the stream closed the socket on its time-out: nothing can be written back
            return;
        }
        if (ec == http::error::body_limit) {
            Refuse(413, "the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
            return;
        }
        if (ec == http::error::header_limit) {
            Refuse(431, "the request's headers are larger than " +
                            std::to_string(m_owner.setup.limits.maxHeaderBytes) + " bytes");
            return;
        }
        if (ec) {
            Refuse(400, "malformed HTTP request (" + ec.message() + ")");
            return;
        }
        m_stream.expires_never();
        Handle(m_parser->get());
    }

    void Handle(const http::request<http::string_body>& request) {
        RequestHead head;
        const beast::string_view method = request.method_string();
        const beast::string_view target = request.target();
        head.method = std::string_view(method.data(), method.size());
        head.target = std::string_view(target.data(), target.size());
        head.host = Header(request, "Host");
        head.origin = Header(request, "Origin");
        head.token = Header(request, kTokenHeader);
        head.contentType = Header(request, "Content-Type");
        head.fetchSite = Header(request, "Sec-Fetch-Site");
        head.fetchDest = Header(request, "Sec-Fetch-Dest");
        head.referer = Header(request, "Referer");
        m_keepAlive = request.keep_alive();

        const Verdict verdict = JudgeRequest(m_owner.setup.identity, head, m_owner.Machine());
        m_allowOrigin = verdict.allowOrigin;
        switch (verdict.route) {
        case Route::Refused: {
            const std::string what = Printable(head.method, 16) + " " + Printable(head.target, 80);
            Refuse(verdict.status, verdict.reason, what, verdict.allow);
            return;
        }
        case Route::Page: ServePage(head.method == "HEAD", verdict); return;
        case Route::Preflight: Preflight(); return;
        case Route::Pilot: Pilot(request.body()); return;
        }
    }

    void ServePage(bool headOnly, const Verdict& verdict) {
        auto response = NewResponse(http::status::ok, "text/html; charset=utf-8", m_owner.setup.page);
        // The page holds the token: no cache keeps it, no referrer carries its address elsewhere, and only the
        // desk's own agents may hold it (JudgeRequest's PagePolicy and SeverOpener say why).
        response->set("Referrer-Policy", "no-referrer");
        response->set("Content-Security-Policy", verdict.pagePolicy);
        if (verdict.severOpener) {
            response->set("Cross-Origin-Opener-Policy", "same-origin");
            // Said only where a page may have opened it; any page can ask for it, so the line counts against
            // the refusals' budget.
            if (verdict.openerSeen)
                m_owner.log.Refusal("Page served to " + Who() + " cut off from its opener (" +
                                    (verdict.openerOrigin.empty() ? std::string("no referrer")
                                                                  : Printable(verdict.openerOrigin)) +
                                    ")");
        }
        if (headOnly) {
            response->content_length(m_owner.setup.page.size());
            response->body().clear();
        }
        Write(std::move(response), m_keepAlive);
    }

    void Preflight() {
        auto response = NewResponse(http::status::no_content, {}, {});
        response->set("Access-Control-Allow-Methods", "POST");
        response->set("Access-Control-Allow-Headers", std::string("Content-Type, ") + kTokenHeader);
        response->set("Access-Control-Allow-Private-Network", "true");
        response->set("Access-Control-Max-Age", "600");
        Write(std::move(response), m_keepAlive);
    }

    void Pilot(const std::string& body) {
        m_request = ++m_owner.nextRequest;
        if (!m_owner.setup.configRefusal.empty()) {
            Refuse(503, m_owner.setup.configRefusal, {}, {}, "bad-config");
            return;
        }
        const BodyParse parsed = ParsePilotBody(body);
        if (!parsed.body) {
            Refuse(parsed.status, parsed.reason);
            return;
        }
        // An intent moves the windows its route names; a channel broadcast, every window.
        WindowSet windows = kAllWindows;
        if (parsed.body->intent) {
            const std::optional<WindowSet> routed =
                WindowsForIntent(m_owner.setup.config.intents, *parsed.body->intent);
            if (!routed) {
                Refuse(422,
                       UnroutedIntentReason(m_owner.setup.config.intents, *parsed.body->intent,
                                            m_owner.setup.config.intentsFromFile),
                       {}, {}, "unknown-intent");
                return;
            }
            windows = *routed;
        }
        const MappingResult mapped = MapInstrument(m_owner.setup.config, parsed.body->instrument);
        if (!mapped.request) {
            Refuse(422, mapped.reason, {}, {}, RefusalName(mapped.refusal));
            return;
        }
        m_intent = parsed.body->intent;
        m_windows = windows;
        m_description = DescribePilot(*mapped.request, windows);
        m_owner.log.Write("Request " + std::to_string(m_request) + " from " + Who() + ": " +
                          Intent(parsed.body->intent, parsed.body->channel) + " -> " + m_description);
        m_answerTimer.expires_after(m_owner.setup.limits.answerWait);
        m_answerTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->OnAnswerLate();
        });
        // The completion may run on the worker's thread: it only posts back to the listener's.
        auto executor = m_owner.io.get_executor();
        m_owner.worker.Submit(m_request, *mapped.request, windows,
                              [self = shared_from_this(), executor](const PilotDone& done) {
                                  asio::post(executor, [self, done] { self->OnPilotDone(done); });
                              });
    }

    void OnPilotDone(const PilotDone& done) {
        // A completion answers its own request only. One whose requester was told 504 while the call was under
        // way comes after the connection was closed for it: it is logged, never written.
        if (done.id == m_lateRequest) {
            m_owner.log.Write("Request " + std::to_string(done.id) + " was taken after its 504 answer: " +
                              (done.outcome == PilotOutcome::Sent ? "the library answered " + DescribeLibraryCode(done.code)
                                                                  : std::string("not sent")));
            return;
        }
        if (done.id != m_request || m_pilotAnswered) {
            m_owner.log.Write("An answer for request " + std::to_string(done.id) + " came to the connection of " +
                              Who() + ", which does not wait for it: dropped");
            return;
        }
        m_pilotAnswered = true;
        m_answerTimer.cancel();
        const std::string request = "Request " + std::to_string(m_request);
        switch (done.outcome) {
        case PilotOutcome::Sent: {
            const std::string call = CallName(m_windows);
            if (done.code == 0) {
                m_owner.log.Write(request + " sent: " + call + " answered " + DescribeLibraryCode(done.code));
                Write(NewResponse(http::status::ok, "application/json",
                                  SentAnswer(0, m_intent, m_windows, m_description)),
                      m_keepAlive);
            } else {
                // 109 says the daemon is too old for chosen windows: its own kind, so that the adapter and a
                // desk's script can tell it from a daemon that is simply gone.
                Refuse(503, "QXPilot did not take the pilot: " + call + " answered " + DescribeLibraryCode(done.code),
                       {}, {}, done.code == IQXP_DAEMON_TOO_OLD ? "daemon-too-old" : "");
            }
            return;
        }
        case PilotOutcome::Replaced:
            Refuse(409, "replaced by request " + std::to_string(done.replacedBy) +
                            " before it was sent (of a burst, only the latest for the same windows is piloted)");
            return;
        case PilotOutcome::Withdrawn:
            Refuse(504, "the daemon did not take the pilot within " +
                            std::to_string(m_owner.setup.limits.answerWait.count() / 1000) +
                            " s: withdrawn, nothing was sent");
            return;
        case PilotOutcome::Stopping: Refuse(503, "QXBridge is stopping: nothing was sent"); return;
        }
    }

    void OnAnswerLate() {
        if (m_pilotAnswered) return;
        switch (m_owner.worker.Withdraw(m_request)) {
        case PilotWorker::WithdrawResult::Withdrawn: return;  // its completion answers
        case PilotWorker::WithdrawResult::InFlight:
            // Its completion will come, but no longer to anyone: the connection closes after this answer, so that
            // nothing written later can be taken for the answer to another request.
            m_pilotAnswered = true;
            m_lateRequest = m_request;
            Refuse(504, "the daemon has not answered within " +
                            std::to_string(m_owner.setup.limits.answerWait.count() / 1000) +
                            " s; the pilot was handed to it and may still reach the terminal");
            return;
        case PilotWorker::WithdrawResult::Unknown: return;  // done: its completion is on its way
        }
    }

    using Response = http::response<http::string_body>;

    std::shared_ptr<Response> NewResponse(http::status status, std::string_view contentType, std::string body) {
        auto response = std::make_shared<Response>(status, 11);
        if (!contentType.empty())
            response->set(http::field::content_type, beast::string_view(contentType.data(), contentType.size()));
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set(http::field::vary, "Origin");
        if (!m_allowOrigin.empty()) response->set(http::field::access_control_allow_origin, m_allowOrigin);
        response->body() = std::move(body);
        response->prepare_payload();
        return response;
    }

    void LogRefusal(int status, const std::string& reason, const std::string& what = {}) {
        std::string line = "Refused";
        if (m_request != 0) line += " request " + std::to_string(m_request);
        line += " from " + Who();
        if (!what.empty()) line += " (" + what + ")";
        line += ": " + std::to_string(status) + " " + reason;
        // Anyone can draw a refusal (any web page, any local program): those count against the log's budget.
        // What becomes of a pilot that carried the token is the user's own business and always written.
        if (m_request == 0) {
            m_owner.log.Refusal(line);
        } else {
            m_owner.log.Write(line);
        }
    }

    // Answers a refusal in JSON and closes the connection after it.
    void Refuse(int status, const std::string& reason, const std::string& what = {}, const std::string& allow = {},
                std::string_view kind = {}) {
        LogRefusal(status, reason, what);
        auto response = NewResponse(static_cast<http::status>(status), "application/json", RefusedAnswer(reason, kind));
        if (!allow.empty()) response->set(http::field::allow, allow);
        // A refused pilot is a definite answer, not a broken connection: 409, 422, 503 and 504 keep it open, but
        // for a pilot still under way.
        const bool keep = m_keepAlive && m_lateRequest == 0 &&
                          (status == 409 || status == 422 || status == 503 || status == 504);
        Write(std::move(response), keep);
    }

    void Write(std::shared_ptr<Response> response, bool keepAlive) {
        response->keep_alive(keepAlive);
        ++m_answered;
        m_stream.expires_after(m_owner.setup.limits.requestTime);
        http::async_write(m_stream, *response,
                          [self = shared_from_this(), response, keepAlive](beast::error_code ec, std::size_t) {
                              if (ec || !keepAlive) {
                                  self->Close();
                                  return;
                              }
                              self->Reset();
                              self->Read();
                          });
    }

    void Reset() {
        m_request = 0;
        m_pilotAnswered = false;
        m_intent.reset();
        m_windows = kAllWindows;
        m_description.clear();
        m_allowOrigin.clear();
    }

    void Close() {
        beast::error_code ignored;  // closing a socket the peer already closed is no news
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    beast::tcp_stream m_stream;
    Listener::Impl& m_owner;
    asio::steady_timer m_answerTimer;
    beast::flat_buffer m_buffer{16 * 1024};
    std::optional<http::request_parser<http::string_body>> m_parser;
    bool m_reading = false;
    ConnectionEnds m_ends;
    PeerVerdict m_peer;
    bool m_admitted = false;
    std::uint64_t m_lateRequest = 0;  // a pilot answered 504 while under way: its completion is no answer
    bool m_keepAlive = false;
    std::string m_allowOrigin;
    std::uint64_t m_request = 0;
    bool m_pilotAnswered = false;
    std::optional<std::string> m_intent;
    WindowSet m_windows = kAllWindows;
    std::string m_description;
    unsigned m_answered = 0;
};

}  // namespace

void Listener::Impl::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) { OnAccepted(ec, std::move(socket)); });
}

void Listener::Impl::OnAccepted(beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;  // the listener is closing
    if (ec) {
        // Handles or memory run out: wait before trying again, longer each time, and count the lines.
        ++acceptFailures;
        log.Refusal("Accepting a connection failed (" + std::to_string(acceptFailures) + " in a row): " + ec.message());
        acceptRetry.expires_after(AcceptRetryDelay(acceptFailures));
        acceptRetry.async_wait([this](beast::error_code waited) {
            if (!waited) Accept();
        });
        return;
    }
    acceptFailures = 0;
    auto connection = std::make_shared<Connection>(std::move(socket), *this);
    if (!connection->Start()) {
        // Too many connections wait to be traced already: this one is let go at once, unread.
        log.Refusal("Refused a connection: 429 " + std::to_string(setup.limits.maxWaitingLookups) +
                    " connections wait to be traced to their process already");
        static const std::string kBusyBody = RefusedAnswer("too many connections are waiting already");
        static const std::string kBusy =
            "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: " + std::to_string(kBusyBody.size()) + "\r\n\r\n" + kBusyBody;
        auto held = std::make_shared<tcp::socket>(connection->Release());
        asio::async_write(*held, asio::buffer(kBusy), [held](beast::error_code, std::size_t) {
            beast::error_code ignoredToo;
            held->shutdown(tcp::socket::shutdown_both, ignoredToo);
            held->close(ignoredToo);
        });
    }
    Accept();
}

Listener::Listener(ListenerSetup setup, PilotWorker& worker, BridgeLog& log)
    : m_impl(std::make_unique<Impl>(std::move(setup), worker, log)) {}

Listener::~Listener() = default;

std::string Listener::Bind() {
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(m_impl->setup.identity.port));
    m_impl->acceptor.open(endpoint.protocol(), ec);
    if (ec) return "cannot open a socket: " + ec.message();
    // No other program may bind the port beside us and take our connections.
    const BOOL exclusive = TRUE;
    if (setsockopt(m_impl->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0)
        m_impl->log.Write("SO_EXCLUSIVEADDRUSE not set (socket error " + std::to_string(WSAGetLastError()) + ")");
    m_impl->acceptor.bind(endpoint, ec);
    if (ec == asio::error::address_in_use || ec == asio::error::access_denied)
        return "cannot listen on 127.0.0.1:" + std::to_string(endpoint.port()) + ": another program holds the port";
    if (ec) return "cannot listen on 127.0.0.1:" + std::to_string(endpoint.port()) + ": " + ec.message();
    m_impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return "cannot listen on 127.0.0.1:" + std::to_string(endpoint.port()) + ": " + ec.message();
    // Whether connections can be traced to their process here: the system's row for this listening socket says.
    m_impl->ownersNamed = SystemNamesOwners(ReadSystemView(m_impl->setup.session), endpoint.port(), m_impl->setup.pid);
    m_impl->log.Write(m_impl->ownersNamed
                          ? "Each connection is traced to its process and session before anything is read; one "
                            "of another session, or one that cannot be traced, is refused"
                          : "This system's connection table names no process: connections cannot be traced; they "
                            "are refused while another desktop session exists, and let in on the token alone "
                            "otherwise");
    return {};
}

void Listener::Run(HANDLE stopEvent) {
    Impl& impl = *m_impl;
    HANDLE duplicate = nullptr;
    // object_handle owns (and closes) its handle: give it a copy of the caller's.
    if (!DuplicateHandle(GetCurrentProcess(), stopEvent, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        impl.log.Write("Cannot wait for a stop request (system error " + std::to_string(GetLastError()) + ")");
        return;
    }
    asio::windows::object_handle stop(impl.io, duplicate);
    stop.async_wait([&impl](beast::error_code ec) {
        if (ec) return;
        impl.log.Write("Stop requested");
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        impl.io.stop();
    });
    const auto read = [session = impl.setup.session, named = impl.ownersNamed] { return ReadSystemView(session, named); };
    impl.lookup = std::make_unique<PeerLookup>(read, impl.setup.pid, impl.setup.session,
                                               impl.setup.limits.maxWaitingLookups);
    impl.Accept();
    impl.io.run();
    impl.lookup->Stop();
}

}  // namespace qxbridge
