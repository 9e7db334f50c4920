#pragma once
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "net/background_work.hpp"
#include "service/options.hpp"
#include "service/service.hpp"
#include "store/relay_store.hpp"

namespace zilt::relay_server {

class Listener;
struct ServerState;

// The relay as a whole: binds on construction, runs its event loop on worker threads, sweeps
// expired state, and stops gracefully.
class RelayServer {
  public:
    // Throws std::runtime_error with a one-line reason (bad address, port taken, bad TLS files).
    RelayServer(const RelayOptions& options, std::shared_ptr<RelayStore> store,
                std::shared_ptr<const Clock> clock, LogSink log = stderr_log());
    // With replay memory and rate limits of the caller's choosing (a shared store's).
    RelayServer(const RelayOptions& options, ServiceParts parts, std::shared_ptr<const Clock> clock,
                LogSink log = stderr_log());
    ~RelayServer();

    unsigned short port() const { return port_; }
    // "http://HOST:PORT" or "https://HOST:PORT".
    std::string url() const;

    // Starts the worker threads and returns.
    void start();
    // Stops on SIGINT or SIGTERM.
    void stop_on_signals();
    // Stops accepting, answers held receives, waits a short grace for requests in progress.
    void stop();
    // Blocks until the worker threads have ended.
    void wait();

  private:
    void schedule_sweep();
    void finish_when_idle(std::chrono::steady_clock::time_point deadline);

    RelayOptions options_;
    std::unique_ptr<ThrottledLog> log_;  // every line the server writes passes through it
    boost::asio::io_context ioc_;
    std::optional<boost::asio::ssl::context> tls_;
    std::optional<BackgroundWork> background_;  // after ioc_: stopped before the sockets' loop goes
    std::shared_ptr<ServerState> state_;
    std::shared_ptr<Listener> listener_;
    boost::asio::steady_timer sweep_timer_;
    boost::asio::steady_timer stop_timer_;
    std::optional<boost::asio::signal_set> signals_;
    std::vector<std::thread> threads_;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
};

// "http://HOST:PORT", bracketing IPv6 hosts.
std::string relay_url(bool tls, const std::string& host, unsigned short port);

}  // namespace zilt::relay_server
