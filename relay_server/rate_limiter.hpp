#pragma once
#include <mutex>
#include <string>
#include <unordered_map>

#include "clock.hpp"

namespace zilt::relay_server {

// Token bucket per device key: `burst` requests at once, refilled at `rate_per_sec`.
class RateLimiter {
 public:
  RateLimiter(double rate_per_sec, double burst);

  // Takes one token; false when the bucket is empty.
  bool allow(const std::string& device, Millis now);

  // Forgets buckets that have refilled completely: they behave like new ones.
  void sweep(Millis now);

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
