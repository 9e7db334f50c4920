#include "store_factory.hpp"

#include <stdexcept>

#include "memory_store.hpp"
#ifdef ZILT_RELAY_WITH_REDIS
#include "redis_store.hpp"
#endif

namespace zilt::relay_server {

std::shared_ptr<RelayStore> make_store(const RelayOptions& options, std::shared_ptr<const Clock> clock,
                                       std::function<void(std::string_view)> log) {
  if (!options.store.redis) return std::make_shared<MemoryStore>(memory_store_limits(options));
#ifdef ZILT_RELAY_WITH_REDIS
  return std::make_shared<RedisStore>(options.store, memory_store_limits(options), std::move(clock), std::move(log));
#else
  throw std::runtime_error("--store " + options.store.describe() +
                           ": this zilt-relay was built without Redis support (install libhiredis-dev and rebuild)");
#endif
}

}  // namespace zilt::relay_server
