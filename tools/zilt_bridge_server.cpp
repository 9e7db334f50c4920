/*
 * Serves a small HTTP API from one thread that runs a Boost.Asio io_context. Each accepted
 * connection becomes a Session that reads a request, passes it to Impl::route() and writes the
 * answer; pending operations hold the shared pointer that keeps it alive. Route checks the token,
 * then calls one of the supplied handlers, whose reply may come from another thread and is posted
 * back. Published events get rising ids in a bounded list, and /events requests with nothing new
 * are parked until an event or their timer answers them. start() launches the thread and stop()
 * joins it.
 */
#include "zilt_bridge_server.hpp"

#include <sodium.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstdio>
#include <optional>

namespace zilt::bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using ordered_json = nlohmann::ordered_json;
using Response = http::response<http::string_body>;

namespace {

// Finds the first `key=` part and reads it as a whole decimal number. In "after=12&wait=500" with
// key "wait", "after=12" is skipped and "wait=500" gives 500. A missing key and a malformed value
// both return nothing.
std::optional<std::uint64_t> query_number(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = part.find('=');
        if (eq == std::string_view::npos || part.substr(0, eq) != key) continue;
        const auto digits = part.substr(eq + 1);
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // Both tests are needed: from_chars reports an empty, signed or overflowing value through
        // ec, but reads "5x" as 5 without error, and then only the end position shows the
        // leftover.
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

// Lines of JSON that may carry text of any origin: never fail on bad UTF-8.
std::string dump(const ordered_json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

class Session;

struct Server::Impl {
    Impl(std::string t, Handlers h, Limits l)
        : token(std::move(t)), handlers(std::move(h)), limits(l) {}

    // Declared first because the acceptor and the signal set are constructed from it.
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    // SIGINT and SIGTERM are caught from construction on, so they no longer end the process by
    // themselves; on_signal() decides what happens.
    net::signal_set signals{ioc, SIGINT, SIGTERM};
    std::string token;
    Handlers handlers;
    Limits limits;
    // Connections that presented the token, and those that have not yet: only
    // the first count against the cap, so strangers cannot lock the client out;
    // the second have a cap and a short time limit of their own.
    // A session may end on another thread (the last reference can be a reply's).
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> unauthenticated{0};

    // Events and the receives waiting for them; touched on the server thread only.
    struct Event {
        std::uint64_t id;
        std::string name;
        nlohmann::json payload;
    };
    // A parked /events request: where the client stood, the connection to answer, the timer that
    // limits the wait, and the version and keep-alive choice of a request that no longer exists
    // when the answer is built.
    struct Waiter {
        std::uint64_t after;
        std::shared_ptr<Session> session;
        std::shared_ptr<net::steady_timer> timer;
        unsigned version;
        bool keep_alive;
    };
    // Oldest first with ids rising by one; append() drops from the front when the list exceeds
    // kept_events.
    std::deque<Event> events;
    // Id of the newest event, 0 before the first. It keeps counting when old events are dropped,
    // so an id is not used twice.
    std::uint64_t last_id = 0;
    std::vector<Waiter> waiters;

    void accept();
    void route(const std::shared_ptr<Session>& s, http::request<http::string_body>& req);
    bool authorized(const http::request<http::string_body>& req) const;
    ordered_json events_after(std::uint64_t after) const;
    void append(std::string name, nlohmann::json payload);
};

// One connection: read a request, hand it to the router, write its answer, repeat.
class Session : public std::enable_shared_from_this<Session> {
  public:
    // Created on the server thread, which counts it as unauthenticated.
    Session(Server::Impl& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)) {}
    // Gives back the slot this session holds: the one accept() took for it, or the one admit()
    // exchanged it for.
    ~Session() {
        if (authenticated_)
            --server_.connections;
        else
            --server_.unauthenticated;
    }

    // Counts the session as authenticated, unless the cap is reached. Server thread only.
    bool admit() {
        // A kept-alive connection passes here with each request but is counted once. Other threads
        // can only lower the counters, so the check and the increment below cannot overshoot the
        // cap.
        if (authenticated_) return true;
        if (server_.connections >= server_.limits.max_connections) return false;
        ++server_.connections;
        --server_.unauthenticated;
        authenticated_ = true;
        return true;
    }

    void read() {
        // A Beast parser handles a single message, so each request gets a new one. The buffer is
        // kept, since it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(server_.limits.max_body_bytes);
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.max_header_bytes));
        // Also limits how long a kept-alive connection may sit idle. The shorter limit applies
        // until admit() has accepted the session.
        stream_.expires_after(authenticated_ ? server_.limits.read_timeout
                                             : server_.limits.unauthenticated_timeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    // Must run on the server thread.
    void send(Response res) {
        // Set on every answer, errors included, so that a script in a browser page can read a 401
        // as well as a result.
        res.set(http::field::access_control_allow_origin, "*");
        res.prepare_payload();
        // async_write keeps only a reference to the message, so it lives in a member until the
        // write has finished.
        response_ = std::make_shared<Response>(std::move(res));
        stream_.expires_after(server_.limits.read_timeout);
        http::async_write(
            stream_, *response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                // The next read starts only after the write is complete, so a connection never has
                // two answers under way. On an error or without keep-alive no further operation is
                // started, and the session ends with its last reference.
                if (ec || !self->response_->keep_alive()) {
                    beast::error_code ignored;
                    self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                    return;
                }
                self->read();
            });
    }

    // Safe from any thread.
    void send_later(Response res) {
        // Handlers may reply on another thread, while the stream belongs to the server thread.
        // Posting moves the write there, and the captured pointer keeps the connection until it
        // runs.
        net::post(server_.ioc, [self = shared_from_this(), res = std::move(res)]() mutable {
            self->send(std::move(res));
        });
    }

  private:
    void on_read(beast::error_code ec) {
        // The rest of an oversized request is still unread, so the connection cannot be used
        // again: it answers and closes.
        if (ec == http::error::body_limit || ec == http::error::header_limit) {
            Response res{http::status::payload_too_large, 11};
            res.body() = "request too large";
            res.keep_alive(false);
            send(std::move(res));
            return;
        }
        if (ec) return;  // closed, timed out or not HTTP: drop the connection
        // No time limit while the request is handled, since a command or a parked /events call may
        // take longer than a read; send() sets a new one.
        stream_.expires_never();
        auto req = parser_->release();
        server_.route(shared_from_this(), req);
    }

    Server::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Response> response_;
    bool authenticated_ = false;
};

namespace {

Response reply(unsigned version, bool keep_alive, http::status status, std::string body,
               const char* type = "text/plain; charset=utf-8") {
    Response res{status, version};
    res.set(http::field::content_type, type);
    res.keep_alive(keep_alive);
    res.body() = std::move(body);
    return res;
}

// A failed command also travels as status 200, and the caller looks at `ok` in the body. Error
// statuses are for requests turned down before a handler was called.
Response json_reply(unsigned version, bool keep_alive, const ordered_json& value) {
    return reply(version, keep_alive, http::status::ok, dump(value), "application/json");
}

}  // namespace

void Server::Impl::accept() {
    // Each completion starts the next accept, even after an error; only an aborted operation ends
    // the chain.
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
            if (unauthenticated >= limits.max_unauthenticated) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                // Counted before the session exists because its destructor lowers the counter
                // again.
                ++unauthenticated;
                std::make_shared<Session>(*this, std::move(socket))->read();
            }
        }
        accept();
    });
}

bool Server::Impl::authorized(const http::request<http::string_body>& req) const {
    const auto it = req.find(http::field::authorization);
    if (it == req.end()) return false;
    const std::string expected = "Bearer " + token;
    const auto given = it->value();
    // sodium_memcmp compares in constant time but needs equal lengths, so the size is tested
    // first.
    return given.size() == expected.size() &&
           sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// With events 5 to 8 kept, after=6 returns 7 and 8 and next=8. `next` is the newest id even when
// the list is empty, and the client passes it as the following `after`.
ordered_json Server::Impl::events_after(std::uint64_t after) const {
    ordered_json list = ordered_json::array();
    for (const auto& e : events) {
        if (e.id <= after) continue;
        list.push_back(ordered_json{{"id", e.id}, {"event", e.name}, {"payload", e.payload}});
    }
    return ordered_json{{"events", std::move(list)}, {"next", last_id}};
}

// Stores the event, trims the list, then answers every parked request at once. With three events
// kept, adding id 4 drops id 1, so a client asking after 0 gets 2, 3 and 4.
void Server::Impl::append(std::string name, nlohmann::json payload) {
    events.push_back({++last_id, std::move(name), std::move(payload)});
    while (events.size() > limits.kept_events) events.pop_front();
    auto ready = std::move(waiters);
    waiters.clear();
    for (auto& w : ready) {
        // Cancelling makes the timer's handler return early. If the timer had already fired and
        // its handler is queued, that handler finds no matching waiter, so the request is answered
        // only once.
        w.timer->cancel();
        w.session->send(json_reply(w.version, w.keep_alive, events_after(w.after)));
    }
}

void Server::Impl::route(const std::shared_ptr<Session>& s, http::request<http::string_body>& req) {
    const unsigned version = req.version();
    const bool keep = req.keep_alive();
    const std::string_view target(req.target().data(), req.target().size());
    const auto qmark = target.find('?');
    const auto path = target.substr(0, qmark);
    const auto query =
        qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);

    // Comes before the token check because a browser sends its preflight request without the
    // Authorization header. Such a connection stays counted as unauthenticated.
    if (req.method() == http::verb::options) {
        auto res = reply(version, keep, http::status::no_content, "");
        res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
        res.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
        res.set(http::field::access_control_max_age, "600");
        s->send(std::move(res));
        return;
    }
    if (!authorized(req)) {
        s->send(reply(version, false, http::status::unauthorized, "missing or wrong token"));
        return;
    }
    if (!s->admit()) {
        s->send(reply(version, false, http::status::service_unavailable, "too many connections"));
        return;
    }
    // Captures by value, since a handler may call it long after route() has returned. `bad` below
    // captures by reference and is used only before the return.
    auto later = [s, version, keep](ordered_json value) {
        s->send_later(json_reply(version, keep, value));
    };
    auto bad = [&](const std::string& why) {
        s->send(reply(version, keep, http::status::bad_request, why));
    };
    const bool get = req.method() == http::verb::get;
    const bool post = req.method() == http::verb::post;

    if (path == "/invoke" || path == "/emit") {
        if (!post)
            return s->send(reply(version, keep, http::status::method_not_allowed, "use POST"));
        // With exceptions turned off, invalid or empty input gives a discarded value, which is not
        // an object and is refused by the next line.
        const auto doc = nlohmann::json::parse(req.body(), nullptr, false);
        if (!doc.is_object()) return bad("body must be a JSON object");
        const char* name_key = path == "/invoke" ? "cmd" : "event";
        const char* value_key = path == "/invoke" ? "args" : "payload";
        const auto name = doc.find(name_key);
        if (name == doc.end() || !name->is_string())
            return bad(std::string(name_key) + " must be text");
        const auto value = doc.find(value_key);
        // A missing `args` becomes an empty object and a missing `payload` becomes null.
        const nlohmann::json arg =
            value == doc.end() ? (path == "/invoke" ? nlohmann::json::object() : nlohmann::json())
                               : *value;
        if (path == "/invoke")
            handlers.invoke(name->get<std::string>(), arg, later);
        else
            handlers.emit(name->get<std::string>(), arg, later);
        return;
    }
    if (path == "/clipboard" && post) {
        const auto doc = nlohmann::json::parse(req.body(), nullptr, false);
        if (!doc.is_object()) return bad("body must be a JSON object");
        handlers.set_clipboard(doc, later);
        return;
    }
    if (path == "/app" || path == "/clipboard" || path == "/commands") {
        if (!get) return s->send(reply(version, keep, http::status::method_not_allowed, "use GET"));
        (path == "/app"        ? handlers.app_info
         : path == "/commands" ? handlers.commands
                               : handlers.clipboard)(later);
        return;
    }
    if (path == "/events") {
        if (!get) return s->send(reply(version, keep, http::status::method_not_allowed, "use GET"));
        if (query.find("after=") == std::string_view::npos)
            return s->send(json_reply(version, keep, events_after(last_id)));
        const auto after = query_number(query, "after");
        if (!after) return bad("after must be a non-negative integer");
        const auto wait_ms = query_number(query, "wait");
        // A missing or malformed `wait` falls back to the default, unlike `after`, which is
        // refused when malformed.
        auto wait = wait_ms ? std::chrono::milliseconds(*wait_ms) : limits.default_wait;
        if (wait > limits.max_wait) wait = limits.max_wait;
        // Answers at once if anything newer exists or the client will not wait. With last_id 8,
        // after=7 returns now and after=8 is parked.
        if (*after < last_id || wait.count() == 0)
            return s->send(json_reply(version, keep, events_after(*after)));

        auto timer = std::make_shared<net::steady_timer>(ioc, wait);
        waiters.push_back({*after, s, timer, version, keep});
        // The handler holds the timer itself, which keeps it alive until the wait ends, and uses
        // its address to find the waiter. On expiry the client normally gets an empty list and can
        // ask again.
        timer->async_wait([this, timer](beast::error_code ec) {
            if (ec) return;
            for (auto it = waiters.begin(); it != waiters.end(); ++it) {
                if (it->timer != timer) continue;
                auto w = std::move(*it);
                waiters.erase(it);
                w.session->send(json_reply(w.version, w.keep_alive, events_after(w.after)));
                return;
            }
        });
        return;
    }
    s->send(reply(version, keep, http::status::not_found, "no such endpoint"));
}

Server::Server(std::string token, Handlers handlers, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(token), std::move(handlers), limits)) {}

Server::~Server() { stop(); }

// Errors in opening, binding or listening are thrown to the caller before the thread exists. The
// first accept is queued before the thread starts, so run() has work and does not return at once.
std::uint16_t Server::start(std::uint16_t port) {
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(net::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->accept();
    thread_ = std::thread([this] {
        // Handlers are a boundary: report and keep serving.
        while (true) {
            try {
                // Returns once stop() has been called. After an exception from a handler, run()
                // may simply be called again and continues with the remaining work.
                impl_->ioc.run();
                return;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[zilt-bridge] handler failed: %s\n", e.what());
            }
        }
    });
    return impl_->acceptor.local_endpoint().port();
}

void Server::publish(const std::string& event, const nlohmann::json& payload) {
    // Callable from other threads: the copy is appended on the server thread, which alone touches
    // the events and waiters. The plain pointer holds because the thread is joined before impl_ is
    // destroyed.
    net::post(impl_->ioc, [impl = impl_.get(), event, payload] { impl->append(event, payload); });
}

void Server::on_signal(std::function<void()> fn) {
    // One wait, so `fn` runs once, on the server thread and not in signal context. It needs
    // start() to have been called, as nothing runs the io_context before.
    impl_->signals.async_wait([fn = std::move(fn)](beast::error_code ec, int) {
        if (!ec) fn();
    });
}

void Server::stop() {
    // Work still queued is dropped, not finished. A second call does nothing more, which the
    // destructor relies on after an explicit stop. It must not be called on the server thread,
    // which cannot join itself.
    impl_->ioc.stop();
    if (thread_.joinable()) thread_.join();
}

std::string random_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // Two hex digits per byte plus the terminator: 32 bytes give 64 characters in a 65-byte array.
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    return hex;
}

}  // namespace zilt::bridge
