#pragma once
#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.hpp"
#include "service/options.hpp"
#include "service/service.hpp"
#include "store/relay_store.hpp"

namespace zilt::relay_server {

// The store `options.store` names with its replay memory and rate limits. On Redis the replay
// memory and the per-device buckets are shared by every instance; the per-address buckets stay
// in each process, because they guard signature checking against floods and must cost no
// round trip. Throws std::runtime_error when Redis was asked for and this build has no support.
ServiceParts make_service_parts(const RelayOptions& options, std::shared_ptr<const Clock> clock,
                                std::function<void(std::string_view)> log);

}  // namespace zilt::relay_server
