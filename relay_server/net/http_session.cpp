#include "net/http_session.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <limits>
#include <optional>

#include "net/server_state.hpp"

namespace zilt::relay_server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

bool expected_end(const beast::error_code& ec) {
    return ec == net::error::operation_aborted || ec == beast::error::timeout ||
           ec == net::error::eof || ec == net::error::connection_reset ||
           ec == http::error::end_of_stream || ec == net::ssl::error::stream_truncated;
}

std::optional<std::string> header(const http::request<http::string_body>& req,
                                  std::string_view name) {
    auto it = req.find(boost::beast::string_view(name.data(), name.size()));
    if (it == req.end()) return std::nullopt;
    return std::string(it->value());
}

// Over the cap on body bytes being read, a short wait usually finds room.
constexpr unsigned kReadingRetryAfterSecs = 1;

// One request at a time per connection. The header is read first and judged on its own, so a
// request refused for its path, method, source, signed headers or declared size costs no body;
// the body is then read under its route's limit, handed to the service, and the reply written
// (possibly much later, for a held receive) before the next header is read.
template <class Derived>
class HttpSession {
  public:
    HttpSession(std::shared_ptr<ServerState> state, std::unique_ptr<SharedAllowance::Ticket> ticket)
        : state_(std::move(state)), ticket_(std::move(ticket)) {}

  protected:
    Derived& derived() { return static_cast<Derived&>(*this); }

    void do_read() {
        parser_.emplace();
        parser_->header_limit(defaults::kMaxHeaderBytes);
        // The route's limit is set once the header is known. Not boost::none: Beast compares a
        // declared length against the optional, and every length is greater than none.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        beast::get_lowest_layer(derived().stream())
            .expires_after(served_ == 0 ? defaults::kHeaderTimeout : defaults::kKeepAliveIdle);
        http::async_read_header(
            derived().stream(), buffer_, *parser_,
            beast::bind_front_handler(&HttpSession::on_header, derived().shared_from_this()));
    }

    void fail(beast::error_code ec, const char* what) {
        if (!expected_end(ec))
            state_->log(std::string("[zilt-relay] ") + what + " error from " + remote_ + ": " +
                        ec.message());
    }

    std::string remote_;   // for log lines
    std::string address_;  // admission key

  private:
    bool malformed(const beast::error_code& ec) const {
        return ec.category() == http::make_error_code(http::error::bad_target).category();
    }

    void on_header(beast::error_code ec, std::size_t) {
        // Hanging up partway through a header is ending too: nobody is left to answer.
        if (ec == http::error::end_of_stream || ec == http::error::partial_message)
            return derived().peer_ended();
        if (ec == http::error::header_limit)
            return reply_and_close(refuse::bad_request("request header too large"), 11);
        if (ec == http::error::body_limit) return reply_and_close(refuse::body_too_large(), 11);
        if (ec && malformed(ec)) return refuse_framing(ec);
        if (ec) return fail(ec, "read");

        auto& req = parser_->get();
        RequestHead head{std::string(req.method_string()),
                         std::string(req.target()),
                         SignedHeaders{header(req, relay_wire::header::kDevicePubkey),
                                       header(req, relay_wire::header::kTimestamp),
                                       header(req, relay_wire::header::kSignature)},
                         parser_->content_length()
                             ? std::optional<std::uint64_t>(*parser_->content_length())
                             : std::nullopt,
                         address_,
                         remote_};
        RelayService::Admission admission = state_->service.admit(head);
        if (admission.refusal) return reply_and_close(std::move(*admission.refusal), req.version());
        if (admission.counted_body_bytes > 0) {
            reading_bytes_ = state_->reading_bytes->take(address_, admission.counted_body_bytes);
            if (!reading_bytes_)
                return reply_and_close(refuse::busy(kReadingRetryAfterSecs), req.version());
        }
        parser_->body_limit(admission.body_limit);
        beast::get_lowest_layer(derived().stream()).expires_after(defaults::kBodyTimeout);
        http::async_read(derived().stream(), buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::on_read,
                                                   derived().shared_from_this(), std::move(head)));
    }

    void on_read(RequestHead head, beast::error_code ec, std::size_t) {
        if (ec == http::error::body_limit)
            return reply_and_close(refuse::body_too_large(), parser_->get().version());
        if (ec == http::error::partial_message) return derived().peer_ended();
        if (ec && malformed(ec)) return refuse_framing(ec);
        if (ec) return fail(ec, "read");

        auto& req = parser_->get();
        const unsigned version = req.version();
        const bool keep_alive = req.keep_alive();
        IncomingRequest request{std::move(head), std::move(req.body())};
        const std::size_t request_body_bytes = request.body.size();
        beast::get_lowest_layer(derived().stream()).expires_never();
        ++state_->in_flight;
        ++served_;
        auto executor = derived().stream().get_executor();
        auto done = [self = derived().shared_from_this(), executor, version,
                     keep_alive](Reply reply) {
            net::post(executor, [self, version, keep_alive, reply = std::move(reply)]() mutable {
                self->do_write(std::move(reply), version, keep_alive);
            });
        };
        auto handle = [state = state_, request = std::move(request), executor,
                       done = std::move(done)]() mutable {
            state->service.handle(std::move(request), executor, std::move(done));
        };
        if (request_body_bytes > defaults::kInlineBodyBytes)
            net::post(state_->background, std::move(handle));
        else
            handle();
    }

    void refuse_framing(const beast::error_code& ec) {
        state_->log("[zilt-relay] 400 from " + remote_ + ": malformed HTTP request (" +
                    ec.message() + ")");
        reply_and_close(refuse::bad_request("malformed HTTP request"), 11);
    }

    // The service logs its own refusals; framing faults are logged by the caller.
    void reply_and_close(Reply reply, unsigned version) {
        ++state_->in_flight;
        do_write(std::move(reply), version, false);
    }

    void do_write(Reply reply, unsigned version, bool keep_alive) {
        res_.emplace(static_cast<http::status>(reply.status), version);
        res_->set(http::field::server, "zilt-relay");
        res_->set(http::field::content_type, reply.content_type);
        res_->set(http::field::cache_control, "no-store");
        if (reply.status == 405) res_->set(http::field::allow, "POST");
        if (reply.retry_after_secs)
            res_->set(http::field::retry_after, std::to_string(reply.retry_after_secs));
        res_->keep_alive(keep_alive);
        res_->body() = std::move(reply.body);
        res_->prepare_payload();
        beast::get_lowest_layer(derived().stream()).expires_after(defaults::kWriteTimeout);
        http::async_write(derived().stream(), *res_,
                          beast::bind_front_handler(&HttpSession::on_write,
                                                    derived().shared_from_this(), keep_alive));
    }

    void on_write(bool keep_alive, beast::error_code ec, std::size_t) {
        --state_->in_flight;
        res_.reset();
        reading_bytes_.reset();
        if (ec) return fail(ec, "write");
        if (!keep_alive) return derived().do_eof();
        do_read();
    }

    std::shared_ptr<ServerState> state_;
    std::unique_ptr<SharedAllowance::Ticket> ticket_;  // our place among the open connections
    std::unique_ptr<SharedAllowance::Ticket>
        reading_bytes_;  // the body's share while it is read and checked
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> res_;
    std::size_t served_ = 0;
};

class PlainSession : public HttpSession<PlainSession>,
                     public std::enable_shared_from_this<PlainSession> {
  public:
    PlainSession(tcp::socket&& socket, std::shared_ptr<ServerState> state, Peer peer)
        : HttpSession(std::move(state), std::move(peer.ticket)), stream_(std::move(socket)) {
        remote_ = std::move(peer.remote);
        address_ = std::move(peer.address);
    }

    void run() {
        net::dispatch(stream_.get_executor(),
                      beast::bind_front_handler(&PlainSession::do_read, shared_from_this()));
    }

    beast::tcp_stream& stream() { return stream_; }

    // The client closed between requests: nothing of its can be lost, so no linger.
    void peer_ended() {
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

    // Closes our side, then reads and drops what the peer still sends for a moment, so that a
    // client still writing a refused body reads our answer instead of a reset.
    void do_eof() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return;
        stream_.expires_after(kLinger);
        drain();
    }

  private:
    friend class HttpSession<PlainSession>;
    static constexpr std::chrono::seconds kLinger{2};
    static constexpr std::size_t kMaxDrained = 1024 * 1024;

    void drain() {
        stream_.async_read_some(net::buffer(drain_buffer_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > kMaxDrained) return;
                                    self->drain();
                                });
    }

    beast::tcp_stream stream_;
    std::array<char, 16 * 1024> drain_buffer_;
    std::size_t drained_ = 0;
};

class TlsSession : public HttpSession<TlsSession>, public std::enable_shared_from_this<TlsSession> {
  public:
    TlsSession(tcp::socket&& socket, net::ssl::context& ctx, std::shared_ptr<ServerState> state,
               Peer peer)
        : HttpSession(std::move(state), std::move(peer.ticket)), stream_(std::move(socket), ctx) {
        remote_ = std::move(peer.remote);
        address_ = std::move(peer.address);
    }

    void run() {
        net::dispatch(stream_.get_executor(),
                      beast::bind_front_handler(&TlsSession::do_handshake, shared_from_this()));
    }

    beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }

    void peer_ended() { do_eof(); }

    void do_eof() {
        beast::get_lowest_layer(stream_).expires_after(defaults::kHeaderTimeout);
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
    }

  private:
    friend class HttpSession<TlsSession>;

    void do_handshake() {
        beast::get_lowest_layer(stream_).expires_after(defaults::kHeaderTimeout);
        stream_.async_handshake(net::ssl::stream_base::server,
                                [self = shared_from_this()](beast::error_code ec) {
                                    if (ec) return self->fail(ec, "TLS handshake");
                                    self->do_read();
                                });
    }

    beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace

void start_session(tcp::socket socket, net::ssl::context* tls, std::shared_ptr<ServerState> state,
                   Peer peer) {
    if (tls)
        std::make_shared<TlsSession>(std::move(socket), *tls, std::move(state), std::move(peer))
            ->run();
    else
        std::make_shared<PlainSession>(std::move(socket), std::move(state), std::move(peer))->run();
}

}  // namespace zilt::relay_server
