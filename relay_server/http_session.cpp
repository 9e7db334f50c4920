#include "http_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>

#include "server_state.hpp"

namespace zilt::relay_server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

bool expected_end(const beast::error_code& ec) {
  return ec == net::error::operation_aborted || ec == beast::error::timeout || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == http::error::end_of_stream ||
         ec == net::ssl::error::stream_truncated;
}

std::optional<std::string> header(const http::request<http::string_body>& req, std::string_view name) {
  auto it = req.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

// One request at a time per connection; reads, hands the request to the service and writes its
// reply (possibly much later, for a held receive), then reads the next one.
template <class Derived>
class HttpSession {
 public:
  explicit HttpSession(std::shared_ptr<ServerState> state) : state_(std::move(state)) {}

 protected:
  Derived& derived() { return static_cast<Derived&>(*this); }

  void do_read() {
    parser_.emplace();
    parser_->body_limit(state_->max_body_bytes);
    parser_->header_limit(defaults::kMaxHeaderBytes);
    beast::get_lowest_layer(derived().stream()).expires_after(defaults::kIdleTimeout);
    http::async_read(derived().stream(), buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, derived().shared_from_this()));
  }

  void fail(beast::error_code ec, const char* what) {
    if (!expected_end(ec))
      state_->log(std::string("[zilt-relay] ") + what + " error from " + remote_ + ": " + ec.message());
  }

  std::string remote_;

 private:
  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) return derived().do_eof();
    if (ec == http::error::body_limit) return reply_and_close(refuse::body_too_large(), 11);
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category())
      return reply_and_close(refuse::bad_request("malformed HTTP request"), 11);
    if (ec) return fail(ec, "read");

    auto& req = parser_->get();
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    IncomingRequest request{
        std::string(req.method_string()), std::string(req.target()),
        SignedHeaders{header(req, relay_wire::header::kDevicePubkey), header(req, relay_wire::header::kTimestamp),
                      header(req, relay_wire::header::kSignature)},
        std::move(req.body()), remote_};
    beast::get_lowest_layer(derived().stream()).expires_never();
    ++state_->in_flight;
    auto executor = derived().stream().get_executor();
    state_->service.handle(std::move(request), executor,
                           [self = derived().shared_from_this(), executor, version, keep_alive](Reply reply) {
                             net::post(executor, [self, version, keep_alive, reply = std::move(reply)]() mutable {
                               self->do_write(std::move(reply), version, keep_alive);
                             });
                           });
  }

  void reply_and_close(Reply reply, unsigned version) {
    if (reply.status >= 400)
      state_->log("[zilt-relay] " + std::to_string(reply.status) + " from " + remote_ + ": " + reply.body);
    ++state_->in_flight;
    do_write(std::move(reply), version, false);
  }

  void do_write(Reply reply, unsigned version, bool keep_alive) {
    res_.emplace(static_cast<http::status>(reply.status), version);
    res_->set(http::field::server, "zilt-relay");
    res_->set(http::field::content_type, reply.content_type);
    res_->set(http::field::cache_control, "no-store");
    if (reply.status == 405) res_->set(http::field::allow, "POST");
    res_->keep_alive(keep_alive);
    res_->body() = std::move(reply.body);
    res_->prepare_payload();
    beast::get_lowest_layer(derived().stream()).expires_after(defaults::kIdleTimeout);
    http::async_write(derived().stream(), *res_,
                      beast::bind_front_handler(&HttpSession::on_write, derived().shared_from_this(), keep_alive));
  }

  void on_write(bool keep_alive, beast::error_code ec, std::size_t) {
    --state_->in_flight;
    res_.reset();
    if (ec) return fail(ec, "write");
    if (!keep_alive) return derived().do_eof();
    do_read();
  }

  std::shared_ptr<ServerState> state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> res_;
};

class PlainSession : public HttpSession<PlainSession>, public std::enable_shared_from_this<PlainSession> {
 public:
  PlainSession(tcp::socket&& socket, std::shared_ptr<ServerState> state)
      : HttpSession(std::move(state)), stream_(std::move(socket)) {}

  void run() {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    remote_ = ec ? "?" : ep.address().to_string();
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&PlainSession::do_read, shared_from_this()));
  }

  beast::tcp_stream& stream() { return stream_; }

  void do_eof() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

 private:
  friend class HttpSession<PlainSession>;
  beast::tcp_stream stream_;
};

class TlsSession : public HttpSession<TlsSession>, public std::enable_shared_from_this<TlsSession> {
 public:
  TlsSession(tcp::socket&& socket, net::ssl::context& ctx, std::shared_ptr<ServerState> state)
      : HttpSession(std::move(state)), stream_(std::move(socket), ctx) {}

  void run() {
    beast::error_code ec;
    auto ep = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    remote_ = ec ? "?" : ep.address().to_string();
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&TlsSession::do_handshake, shared_from_this()));
  }

  beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }

  void do_eof() {
    beast::get_lowest_layer(stream_).expires_after(defaults::kIdleTimeout);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
  }

 private:
  friend class HttpSession<TlsSession>;

  void do_handshake() {
    beast::get_lowest_layer(stream_).expires_after(defaults::kIdleTimeout);
    stream_.async_handshake(net::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->fail(ec, "TLS handshake");
      self->do_read();
    });
  }

  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace

void start_session(tcp::socket socket, net::ssl::context* tls, std::shared_ptr<ServerState> state) {
  if (tls)
    std::make_shared<TlsSession>(std::move(socket), *tls, std::move(state))->run();
  else
    std::make_shared<PlainSession>(std::move(socket), std::move(state))->run();
}

}  // namespace zilt::relay_server
