#pragma once
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstddef>

#include "net/admission.hpp"
#include "service/service.hpp"

namespace zilt::relay_server {

// What every connection shares: the routes, the caps on open connections and on body bytes
// being read, the threads that check big bodies, and the count of requests in progress, which
// graceful shutdown waits on.
struct ServerState {
    ServerState(const RelayOptions& options, std::size_t max_connections, ServiceParts parts,
                std::shared_ptr<const Clock> clock, LogSink sink,
                boost::asio::any_io_executor background_threads)
        : log(sink),
          connections(std::make_shared<SharedAllowance>(max_connections,
                                                        options.max_connections_per_address)),
          reading_bytes(std::make_shared<SharedAllowance>(options.max_reading_bytes,
                                                          options.max_reading_bytes_per_address)),
          background(std::move(background_threads)),
          service(options, std::move(parts), std::move(clock), sink) {}

    LogSink log;
    std::shared_ptr<SharedAllowance> connections;
    std::shared_ptr<SharedAllowance> reading_bytes;
    boost::asio::any_io_executor background;
    RelayService service;
    std::atomic<int> in_flight{0};
};

}  // namespace zilt::relay_server
