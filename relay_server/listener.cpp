#include "listener.hpp"

#include <boost/asio/strand.hpp>

#include "http_session.hpp"
#include "server_state.hpp"

namespace zilt::relay_server {

namespace net = boost::asio;
using tcp = net::ip::tcp;

Listener::Listener(net::io_context& ioc, const tcp::endpoint& endpoint, net::ssl::context* tls,
                   std::shared_ptr<ServerState> state)
    : ioc_(ioc),
      acceptor_(net::make_strand(ioc)),
      pause_(acceptor_.get_executor()),
      tls_(tls),
      state_(std::move(state)) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
}

void Listener::run() { do_accept(); }

void Listener::stop() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ec;
    self->acceptor_.close(ec);
    self->pause_.cancel();
  });
}

void Listener::do_accept() {
  acceptor_.async_accept(net::make_strand(ioc_),
                         [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
                           self->on_accept(ec, std::move(socket));
                         });
}

void Listener::note_refusal(const std::string& what) {
  // Runs on the acceptor's strand. One line per interval at most, with the count since the last.
  ++refused_since_log_;
  const auto now = std::chrono::steady_clock::now();
  if (logged_once_ && now - last_log_ < defaults::kLogInterval) return;
  state_->log("[zilt-relay] " + what + " (" + std::to_string(refused_since_log_) + " since the last such line)");
  refused_since_log_ = 0;
  last_log_ = now;
  logged_once_ = true;
}

void Listener::on_accept(boost::system::error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors (or any other accept fault): accepting again at once would spin on
    // the same error, so wait a little; connections that end meanwhile free descriptors.
    note_refusal("accept error: " + ec.message() + "; pausing accepts");
    pause_.expires_after(defaults::kAcceptPause);
    pause_.async_wait([self = shared_from_this()](boost::system::error_code wait_ec) {
      if (!wait_ec) self->do_accept();
    });
    return;
  }
  boost::system::error_code peer_ec;
  const auto endpoint = socket.remote_endpoint(peer_ec);
  if (peer_ec) {
    do_accept();
    return;
  }
  Peer peer{endpoint.address().to_string(), address_key(endpoint.address()), nullptr};
  if (state_->service.refuses_connection(peer.address)) {
    // A flood from one address ends here: no session, no read, no answer to write.
    note_refusal("connection from " + peer.remote + " closed: too many requests from this address");
    boost::system::error_code ignored;
    socket.close(ignored);
    do_accept();
    return;
  }
  peer.ticket = state_->connections->take(peer.address);
  if (!peer.ticket) {
    note_refusal("connection from " + peer.remote + " closed: connection cap reached");
    boost::system::error_code ignored;
    socket.close(ignored);
  } else {
    // Answers are small and written whole; waiting to coalesce them only adds latency.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    start_session(std::move(socket), tls_, state_, std::move(peer));
  }
  do_accept();
}

}  // namespace zilt::relay_server
