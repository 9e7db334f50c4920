#pragma once
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "clock.hpp"
#include "options.hpp"
#include "rate_limiter.hpp"
#include "reply.hpp"
#include "store.hpp"
#include "verify.hpp"

namespace zilt::relay_server {

struct IncomingRequest {
  std::string method;
  std::string target;
  SignedHeaders headers;
  std::string body;
  std::string remote;  // peer address, for log lines
};

using LogSink = std::function<void(std::string_view line)>;

// Writes to standard error, one whole line at a time.
LogSink stderr_log();

// The relay's routes: guards (signature, rate limit) around thin handlers that read the JSON
// body, call the store and shape the answer. Knows nothing of HTTP framing.
class RelayService {
 public:
  using Done = std::function<void(Reply)>;

  RelayService(const RelayOptions& options, std::shared_ptr<RelayStore> store, std::shared_ptr<const Clock> clock,
               LogSink log);

  // Calls `done` exactly once. A held receive answers later from `executor` (a strand).
  void handle(IncomingRequest request, boost::asio::any_io_executor executor, Done done);

  void sweep();

  // Held receives answer now and new ones are not held.
  void begin_shutdown();

  struct Call;

 private:
  using Route = void (RelayService::*)(Call&);
  static Route route_for(std::string_view path);

  void send(Call& call);
  void recv(Call& call);
  void close(Call& call);
  void presence(Call& call);
  void put(Call& call);
  void list(Call& call);

  void log_refusal(const IncomingRequest& request, const Reply& reply) const;

  const RelayOptions options_;
  std::shared_ptr<RelayStore> store_;
  std::shared_ptr<const Clock> clock_;
  LogSink log_;
  RateLimiter limiter_;
  std::atomic<bool> shutting_down_{false};
};

}  // namespace zilt::relay_server
