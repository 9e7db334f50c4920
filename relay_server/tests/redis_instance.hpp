#pragma once
// A relay instance in this test process with its own Redis store, beside others on the same
// database or cluster.
#include <chrono>
#include <memory>
#include <thread>

#include "relay_fixture.hpp"
#include "store/redis/store.hpp"
#include "store_factory.hpp"

namespace zilt::relay_server::testing {

struct RedisInstance {
  std::shared_ptr<RedisStore> store;
  std::unique_ptr<RelayServer> server;

  RedisInstance(RelayOptions options, const StoreLocation& location, std::shared_ptr<const Clock> clock) {
    using namespace std::chrono_literals;
    options.store = location;
    ServiceParts parts = make_service_parts(options, clock, [](std::string_view) {});
    store = std::dynamic_pointer_cast<RedisStore>(parts.store);
    server = std::make_unique<RelayServer>(options, std::move(parts), clock, [](std::string_view) {});
    server->start();
    for (int i = 0; i < 2000 && !store->listening(); ++i) std::this_thread::sleep_for(5ms);
    if (!store->listening()) ADD_FAILURE() << "the Redis store did not subscribe within 10 s";
  }
  ~RedisInstance() {
    server->stop();
    server->wait();
  }
};

}  // namespace zilt::relay_server::testing
