#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "net/admission.hpp"

namespace zilt::relay_server {

class RelayService;
struct ServerState;

// Who is on the other end of an accepted connection, and the place it holds.
struct Peer {
    std::string remote;   // address text, for log lines
    std::string address;  // admission key
    std::unique_ptr<SharedAllowance::Ticket> ticket;
};

// Starts serving one accepted connection: plain HTTP, or TLS when `tls` is given.
void start_session(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                   std::shared_ptr<ServerState> state, Peer peer);

}  // namespace zilt::relay_server
