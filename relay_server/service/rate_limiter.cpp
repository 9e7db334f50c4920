#include "service/rate_limiter.hpp"

#include <algorithm>

namespace zilt::relay_server {

TokenBuckets::TokenBuckets(double rate_per_sec, double burst)
    : rate_per_ms_(rate_per_sec / 1000.0), burst_(burst) {}

double TokenBuckets::refilled(const Bucket& bucket, Millis now) const {
    // A clock stepping backwards refills nothing rather than draining the bucket.
    const Millis elapsed = std::max<Millis>(0, now - bucket.updated);
    return std::min(burst_, bucket.tokens + static_cast<double>(elapsed) * rate_per_ms_);
}

bool TokenBuckets::take(const std::string& key, Millis now, double cost) {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = buckets_.try_emplace(key, Bucket{burst_, now});
    Bucket& bucket = it->second;
    bucket.tokens = refilled(bucket, now);
    bucket.updated = std::max(bucket.updated, now);
    if (bucket.tokens < cost) return false;
    bucket.tokens -= cost;
    return true;
}

bool TokenBuckets::has_token(const std::string& key, Millis now) {
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(key);
    return it == buckets_.end() || refilled(it->second, now) >= 1.0;
}

void TokenBuckets::sweep(Millis now) {
    std::lock_guard lock(mutex_);
    std::erase_if(buckets_,
                  [&](const auto& entry) { return refilled(entry.second, now) >= burst_; });
}

}  // namespace zilt::relay_server
