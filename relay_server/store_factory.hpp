#pragma once
#include <functional>
#include <memory>
#include <string_view>

#include "clock.hpp"
#include "options.hpp"
#include "store.hpp"

namespace zilt::relay_server {

// The store `options.store` names. Throws std::runtime_error when this build has no Redis
// support and Redis was asked for.
std::shared_ptr<RelayStore> make_store(const RelayOptions& options, std::shared_ptr<const Clock> clock,
                                       std::function<void(std::string_view)> log);

}  // namespace zilt::relay_server
