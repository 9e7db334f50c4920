#pragma once
#include <atomic>
#include <cstddef>

#include "service.hpp"

namespace zilt::relay_server {

// What every connection shares: the routes and the count of requests in progress, which
// graceful shutdown waits on.
struct ServerState {
  ServerState(const RelayOptions& options, std::shared_ptr<RelayStore> store, std::shared_ptr<const Clock> clock,
              LogSink sink)
      : max_body_bytes(options.max_body_bytes), log(sink), service(options, std::move(store), std::move(clock), sink) {}

  const std::size_t max_body_bytes;
  LogSink log;
  RelayService service;
  std::atomic<int> in_flight{0};
};

}  // namespace zilt::relay_server
