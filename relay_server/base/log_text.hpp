#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace zilt::relay_server {

namespace defaults {
// Refusal log lines of one kind are written at most this many times per interval; the next
// line after it says how many were left out.
inline constexpr std::chrono::seconds kLogInterval{10};
inline constexpr std::size_t kLogLinesPerInterval = 20;
// Text from the wire in a log line is escaped and cut to this many bytes.
inline constexpr std::size_t kMaxLoggedText = 120;
}  // namespace defaults

using LogSink = std::function<void(std::string_view line)>;

// Text from the wire made safe for one log line: printable ASCII kept, every other byte as
// \xNN, cut to `max` bytes of input with "..." after it.
std::string log_text(std::string_view text, std::size_t max = defaults::kMaxLoggedText);

// Passes at most `lines` lines per `interval` on to `sink`; the first line after a quiet
// stretch is preceded by one that says how many were left out.
class ThrottledLog {
  public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    ThrottledLog(
        LogSink sink, std::size_t lines = defaults::kLogLinesPerInterval,
        std::chrono::steady_clock::duration interval = defaults::kLogInterval,
        Now now = [] { return std::chrono::steady_clock::now(); });

    void write(std::string_view line);
    LogSink as_sink();

  private:
    LogSink sink_;
    const std::size_t lines_;
    const std::chrono::steady_clock::duration interval_;
    Now now_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point window_start_{};
    std::size_t written_ = 0;
    std::size_t left_out_ = 0;
};

}  // namespace zilt::relay_server
