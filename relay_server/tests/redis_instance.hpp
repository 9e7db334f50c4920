#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "relay_fixture.hpp"
#include "store/redis/store.hpp"
#include "store_factory.hpp"

namespace zilt::relay_server::testing {

// A relay instance in this test process with its own Redis store, beside others on the same
// database or cluster.
struct RedisInstance {
    std::shared_ptr<RedisStore> store;
    std::unique_ptr<RelayServer> server;

    RedisInstance(RelayOptions options, const StoreLocation& location,
                  std::shared_ptr<const Clock> clock) {
        using namespace std::chrono_literals;
        options.store = location;
        auto log = [lines = log_](std::string_view line) {
            std::lock_guard lock(lines->mutex);
            lines->text.append(line).push_back('\n');
        };
        ServiceParts parts = make_service_parts(options, clock, log);
        store = std::dynamic_pointer_cast<RedisStore>(parts.store);
        server = std::make_unique<RelayServer>(options, std::move(parts), clock, log);
        server->start();
        for (int i = 0; i < 2000 && !store->listening(); ++i) std::this_thread::sleep_for(5ms);
        if (!store->listening()) ADD_FAILURE() << "the Redis store did not subscribe within 10 s";
    }
    ~RedisInstance() {
        server->stop();
        server->wait();
    }
    // What the relay logged so far, a line each: printed when a test fails.
    std::string log_text() const {
        std::lock_guard lock(log_->mutex);
        return log_->text;
    }

  private:
    struct Lines {
        std::mutex mutex;
        std::string text;
    };
    std::shared_ptr<Lines> log_ = std::make_shared<Lines>();
};

}  // namespace zilt::relay_server::testing
