#pragma once
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/log_text.hpp"
#include "service/options.hpp"
#include "service/rate_limiter.hpp"
#include "service/reply.hpp"
#include "service/verify.hpp"
#include "store/gates.hpp"
#include "store/relay_store.hpp"

namespace zilt::relay_server {

// What is known once a request's header has been read.
struct RequestHead {
    std::string method;
    std::string target;
    SignedHeaders headers;
    std::optional<std::uint64_t> content_length;  // absent for chunked bodies
    std::string address;                          // admission key of the peer (address_key)
    std::string remote;                           // peer address, for log lines
};

struct IncomingRequest {
    RequestHead head;
    std::string body;
};

// Writes to standard error, one whole line at a time.
LogSink stderr_log();

// Where the service keeps what outlives one request besides the store.
struct ServiceParts {
    std::shared_ptr<RelayStore> store;
    std::shared_ptr<DeviceGate> devices;  // replay memory and per-device rate buckets
    std::shared_ptr<RateLimiter> address_limits;
};

// The parts a relay keeps in this process, sized by the options.
ServiceParts memory_parts(const RelayOptions& options, std::shared_ptr<RelayStore> store);

// The relay's routes: guards (admission, signature, replay, rate limit) around thin handlers
// that read the JSON body, call the store and shape the answer. Knows nothing of HTTP framing.
class RelayService {
  public:
    using Done = std::function<void(Reply)>;

    RelayService(const RelayOptions& options, ServiceParts parts,
                 std::shared_ptr<const Clock> clock, LogSink log);

    struct Admission {
        std::optional<Reply> refusal;  // set: answer it and read no body
        std::size_t body_limit = 0;
        // The body's size as declared (chunked: the route's limit) when it is past the small
        // routes' limit, else 0: what the caps on bytes read count.
        std::uint64_t counted_body_bytes = 0;
    };
    // Decides on a request from its header alone, before its body is read: route, method, the
    // source address's allowance, the signed headers' form and timestamp, the declared size.
    Admission admit(const RequestHead& head);

    // True when a new connection from `address` (its admission key) would only be refused: its
    // allowance is spent. Closing it unread costs a fraction of reading a header to say 429.
    bool refuses_connection(const std::string& address);

    // Calls `done` exactly once. A held receive answers later from `executor` (a strand).
    void handle(IncomingRequest request, boost::asio::any_io_executor executor, Done done);

    void sweep();

    // Held receives answer now and new ones are not held.
    void begin_shutdown();

    struct Call;

  private:
    using Route = void (RelayService::*)(Call&);
    struct RouteInfo {
        Route route;
        std::size_t body_limit;
        // Routes that change state refuse a signature seen before. Reads do not: two identical
        // polls within one second carry the same signature (Ed25519 is deterministic), and a
        // replayed read changes nothing.
        bool refuses_replay;
    };
    std::optional<RouteInfo> route_for(std::string_view path) const;

    void send(Call& call);
    void recv(Call& call);
    void close(Call& call);
    void presence(Call& call);
    void put(Call& call);
    void list(Call& call);

    void log_refusal(const RequestHead& head, const Reply& reply) const;
    // The answer to a request the store (or a handler) failed under: 503 with Retry-After for
    // store faults, which pass; 500 for anything else, logged.
    Reply store_failure(const std::exception& error, const RequestHead& head) const;

    const RelayOptions options_;
    ServiceParts parts_;
    std::shared_ptr<const Clock> clock_;
    // Local whatever the store: it guards this process's own work.
    TokenBuckets address_body_bytes_;
    LogSink log_;
    std::atomic<bool> shutting_down_{false};
};

}  // namespace zilt::relay_server
