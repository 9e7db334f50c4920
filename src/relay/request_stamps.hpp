#pragma once
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace zilt::relay {

// Timestamps for signed requests. Signatures are deterministic, so the same request signed twice
// in one second is byte for byte the same and the relay refuses the second as a replay. A repeat
// (a presence switched off and on again, a retry) is dated one second later instead, at most a
// couple of seconds ahead of the clock so that steady repeats cannot drift out of the relay's
// window.
class RequestStamps {
  public:
    static constexpr std::uint64_t kMaxAheadSecs = 2;

    std::uint64_t stamp(std::string_view path, std::string_view body, std::uint64_t now_secs);

  private:
    std::mutex mutex_;
    std::unordered_map<std::size_t, std::uint64_t> last_;  // by hash of path and body
};

}  // namespace zilt::relay
