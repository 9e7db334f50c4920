#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/store_url.hpp"
#include "testing/child_process.hpp"

namespace zilt::relay_server::testing {

// redis-server on a free loopback port with its files in a temporary folder.
class RedisServer {
  public:
    // Whether redis-server can be run here; tests of the Redis store skip without it.
    static bool available();

    // Starts it, with `extra` options on its command line; throws std::runtime_error (with the
    // end of its log) when it does not answer.
    explicit RedisServer(std::vector<std::string> extra = {});
    ~RedisServer();

    // Stops it as an operator would (SIGTERM: the append-only file is complete) and starts it
    // again on the same port and folder, with what it had stored.
    void stop();
    void start();
    // Freezes it (SIGSTOP): connections stay open and nothing is answered, as when a host hangs.
    void pause();
    void resume();
    // Ends it at once (SIGKILL), as when its host dies.
    void kill();

    void flush_all();
    StoreLocation location(unsigned db = 0) const;
    unsigned short port() const { return port_; }

  private:
    // Starts redis-server on port_; false when it exited before answering.
    bool launch();
    std::string failure(const std::string& what) const;

    std::filesystem::path dir_;
    unsigned short port_ = 0;
    std::vector<std::string> extra_;
    std::unique_ptr<test::ChildProcess> process_;
};

// The one server of this test process, started on first use.
RedisServer& shared_redis();

}  // namespace zilt::relay_server::testing
