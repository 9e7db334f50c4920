#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace zilt::relay_server {

class RelayService;
struct ServerState;

// Starts serving one accepted connection: plain HTTP, or TLS when `tls` is given.
void start_session(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                   std::shared_ptr<ServerState> state);

}  // namespace zilt::relay_server
