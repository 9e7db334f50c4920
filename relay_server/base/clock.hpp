#pragma once
#include <chrono>
#include <cstdint>

namespace zilt::relay_server {

// Milliseconds since the Unix epoch: the unit of every expiry the relay keeps.
using Millis = std::int64_t;

// Wall clock behind an interface so expiry and timestamp checks are tested without sleeping.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual Millis now_ms() const = 0;
};

class SystemClock final : public Clock {
  public:
    Millis now_ms() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

}  // namespace zilt::relay_server
