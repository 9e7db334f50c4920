#include "relay/request_stamps.hpp"

#include <functional>
#include <string>

namespace zilt::relay {

std::uint64_t RequestStamps::stamp(std::string_view path, std::string_view body,
                                   std::uint64_t now_secs) {
    // A hash collision only dates a request a second later, which the relay accepts.
    const std::size_t key =
        std::hash<std::string_view>{}(path)*31 ^ std::hash<std::string_view>{}(body);
    std::lock_guard lock(mutex_);
    if (last_.size() > 1024)
        std::erase_if(last_, [&](const auto& e) { return e.second + 1 < now_secs; });
    std::uint64_t stamp = now_secs;
    if (auto it = last_.find(key);
        it != last_.end() && it->second >= now_secs && it->second + 1 <= now_secs + kMaxAheadSecs)
        stamp = it->second + 1;
    last_[key] = stamp;
    return stamp;
}

}  // namespace zilt::relay
