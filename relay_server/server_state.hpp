#pragma once
#include <atomic>
#include <cstddef>

#include "admission.hpp"
#include "service.hpp"

namespace zilt::relay_server {

// What every connection shares: the routes, the connection gate and the count of requests in
// progress, which graceful shutdown waits on.
struct ServerState {
  ServerState(const RelayOptions& options, std::size_t max_connections, ServiceParts parts,
              std::shared_ptr<const Clock> clock, LogSink sink)
      : log(sink),
        gate(std::make_shared<ConnectionGate>(max_connections, options.max_connections_per_address)),
        service(options, std::move(parts), std::move(clock), sink) {}

  LogSink log;
  std::shared_ptr<ConnectionGate> gate;
  RelayService service;
  std::atomic<int> in_flight{0};
};

}  // namespace zilt::relay_server
