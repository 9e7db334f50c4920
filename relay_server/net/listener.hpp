#pragma once
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace zilt::relay_server {

struct ServerState;

// Accepts connections within the connection caps and starts a session on its own strand for
// each; pauses when the process runs out of descriptors.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    // Binds and listens at once; throws boost::system::system_error when it cannot.
    Listener(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint,
             boost::asio::ssl::context* tls, std::shared_ptr<ServerState> state);

    void run();
    void stop();
    boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

  private:
    // At most this many connections are taken per wake-up: a flood then holds the thread for
    // about half a millisecond at a time, and one wake-up's cost is shared by the burst.
    static constexpr int kAcceptBurst = 16;

    void do_accept();
    void on_ready(boost::system::error_code ec);
    void on_accept(int fd, const ::sockaddr_storage& address, ::socklen_t length);
    // Counts a refusal; true when its line is due (one per interval at most), which
    // write_refusal_line then writes with the count since the last.
    bool refusal_line_due();
    void write_refusal_line(const std::string& what);
    static void refuse(int fd);

    boost::asio::io_context& ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer pause_;
    std::size_t refused_since_log_ = 0;
    std::chrono::steady_clock::time_point last_log_{};
    bool logged_once_ = false;
    boost::asio::ssl::context* tls_;
    std::shared_ptr<ServerState> state_;
};

}  // namespace zilt::relay_server
