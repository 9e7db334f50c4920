#include "store_factory.hpp"

#include <stdexcept>

#include "base/log_text.hpp"
#include "store/memory_store.hpp"
#ifdef ZILT_RELAY_WITH_REDIS
#include "store/redis/store.hpp"
#endif

namespace zilt::relay_server {

ServiceParts make_service_parts(const RelayOptions& options, std::shared_ptr<const Clock> clock,
                                std::function<void(std::string_view)> log) {
    if (!options.store.redis)
        return memory_parts(options, std::make_shared<MemoryStore>(store_limits(options)));
#ifdef ZILT_RELAY_WITH_REDIS
    // A Redis in trouble fails every request the same way; its lines are counted, not repeated.
    auto throttled = std::make_shared<ThrottledLog>(std::move(log));
    auto store = std::make_shared<RedisStore>(
        options.store, store_limits(options), std::move(clock),
        [throttled](std::string_view line) { throttled->write(line); });
    ServiceParts parts = memory_parts(options, store);
    parts.devices =
        std::make_shared<RedisDeviceGate>(store, options.rate_per_sec, options.rate_burst);
    return parts;
#else
    throw std::runtime_error(
        "--store " + options.store.describe() +
        ": this zilt-relay was built without Redis support (install libhiredis-dev and rebuild)");
#endif
}

}  // namespace zilt::relay_server
