#include "service/device_gate.hpp"

namespace zilt::relay_server {

DeviceGate::Outcome SplitDeviceGate::admit(const std::string& device, const std::string& replay_key,
                                           Millis remember_until, Millis now,
                                           const NetworksPtr& from) {
    if (!replay_key.empty()) {
        switch (replays_->remember(replay_key, remember_until, now, from)) {
            case ReplayMemory::Outcome::fresh:
                break;
            case ReplayMemory::Outcome::seen:
                return Outcome::replayed;
            case ReplayMemory::Outcome::full:
                return Outcome::memory_full;
        }
    }
    bool allowed = false;
    try {
        allowed = buckets_->allow(device, now);
    } catch (...) {
        forget(device, replay_key);
        throw;
    }
    if (allowed) return Outcome::pass;
    forget(device, replay_key);
    return Outcome::rate_limited;
}

void SplitDeviceGate::forget(const std::string&, const std::string& replay_key) {
    if (!replay_key.empty()) replays_->forget(replay_key);
}

}  // namespace zilt::relay_server
