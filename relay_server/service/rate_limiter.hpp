#pragma once
#include <mutex>
#include <string>
#include <unordered_map>

#include "store/gates.hpp"
#include "store/relay_store.hpp"

namespace zilt::relay_server {

// Token buckets held in this process.
class TokenBuckets final : public RateLimiter {
  public:
    TokenBuckets(double rate_per_sec, double burst);

    bool allow(const std::string& key, Millis now) override { return take(key, now, 1.0); }
    bool has_token(const std::string& key, Millis now) override;
    // Takes `cost` tokens; false (and nothing taken) when the bucket holds fewer.
    bool take(const std::string& key, Millis now, double cost);
    // Forgets buckets that have refilled completely: they behave like new ones.
    void sweep(Millis now) override;

  private:
    struct Bucket {
        double tokens;
        Millis updated;
    };
    double refilled(const Bucket& bucket, Millis now) const;

    const double rate_per_ms_;
    const double burst_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace zilt::relay_server
