#include "net/listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/strand.hpp>
#include <cerrno>
#include <cstring>

#include "net/http_session.hpp"
#include "net/server_state.hpp"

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
    // Connections are taken with accept4 until none is left; it must not block.
    acceptor_.native_non_blocking(true);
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
    acceptor_.async_wait(
        tcp::acceptor::wait_read,
        [self = shared_from_this()](boost::system::error_code ec) { self->on_ready(ec); });
}

bool Listener::refusal_line_due() {
    // Runs on the acceptor's strand. One line per interval at most, with the count since the last.
    ++refused_since_log_;
    const auto now = std::chrono::steady_clock::now();
    if (logged_once_ && now - last_log_ < defaults::kLogInterval) return false;
    last_log_ = now;
    logged_once_ = true;
    return true;
}

void Listener::write_refusal_line(const std::string& what) {
    state_->log("[zilt-relay] " + what + " (" + std::to_string(refused_since_log_) +
                " since the last such line)");
    refused_since_log_ = 0;
}

void Listener::refuse(int fd) {
    // A reset, not an orderly close: nothing is owed to a refused peer, and a flood of closes
    // would leave this side with a closing handshake and a TIME_WAIT socket for each.
    const ::linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

void Listener::on_ready(boost::system::error_code ec) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    // Accepted by hand, a burst at a time: a connection refused for its address then costs an
    // accept and a close, with no socket object, no event registration and no peer lookup.
    for (int taken = 0; !ec && taken < kAcceptBurst; ++taken) {
        ::sockaddr_storage address{};
        ::socklen_t length = sizeof address;
        const int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<::sockaddr*>(&address),
                                 &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            on_accept(fd, address, length);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // The peer gave up before it was taken, or a signal came: the next one may be fine.
        if (errno == ECONNABORTED || errno == EINTR || errno == EPROTO) continue;
        ec = boost::system::error_code(errno, boost::system::system_category());
    }
    if (ec) {
        // Out of descriptors (or any other accept fault): accepting again at once would spin on
        // the same error, so wait a little; connections that end meanwhile free descriptors.
        if (refusal_line_due())
            write_refusal_line("accept error: " + ec.message() + "; pausing accepts");
        pause_.expires_after(defaults::kAcceptPause);
        pause_.async_wait([self = shared_from_this()](boost::system::error_code wait_ec) {
            if (!wait_ec) self->do_accept();
        });
        return;
    }
    do_accept();
}

void Listener::on_accept(int fd, const ::sockaddr_storage& address, ::socklen_t length) {
    tcp::endpoint endpoint;
    if (length > endpoint.capacity()) {
        ::close(fd);
        return;
    }
    std::memcpy(endpoint.data(), &address, length);
    endpoint.resize(length);
    // The peer's text is made only for a line that is written or a connection let in: a flood
    // passes here thousands of times a second.
    auto refuse_with = [&](const char* why) {
        if (refusal_line_due())
            write_refusal_line("connection from " + endpoint.address().to_string() +
                               " closed: " + why);
        refuse(fd);
    };
    Peer peer{{}, address_key(endpoint.address()), nullptr};
    // A flood from one address ends here: no session, no read, no answer to write.
    if (state_->service.refuses_connection(peer.address))
        return refuse_with("too many requests from this address");
    peer.ticket = state_->connections->take(peer.address);
    if (!peer.ticket) return refuse_with("connection cap reached");
    peer.remote = endpoint.address().to_string();
    tcp::socket socket(net::make_strand(ioc_));
    boost::system::error_code assign_ec;
    socket.assign(endpoint.protocol(), fd, assign_ec);
    if (assign_ec) {
        ::close(fd);
        return;
    }
    // Answers are small and written whole; waiting to coalesce them only adds latency.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    start_session(std::move(socket), tls_, state_, std::move(peer));
}

}  // namespace zilt::relay_server
