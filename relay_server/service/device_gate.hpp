#pragma once
#include <memory>

#include "store/gates.hpp"
#include "store/relay_store.hpp"

namespace zilt::relay_server {

// A gate made of a replay memory and token buckets kept apart (the memory store's).
class SplitDeviceGate final : public DeviceGate {
  public:
    SplitDeviceGate(std::shared_ptr<ReplayMemory> replays, std::shared_ptr<RateLimiter> buckets)
        : replays_(std::move(replays)), buckets_(std::move(buckets)) {}
    Outcome admit(const std::string& device, const std::string& replay_key, Millis remember_until,
                  Millis now, const NetworksPtr& from) override;
    void forget(const std::string& device, const std::string& replay_key) override;
    void sweep(Millis now) override {
        replays_->sweep(now);
        buckets_->sweep(now);
    }

  private:
    std::shared_ptr<ReplayMemory> replays_;
    std::shared_ptr<RateLimiter> buckets_;
};

}  // namespace zilt::relay_server
