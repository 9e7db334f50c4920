#include "base/log_text.hpp"

#include <memory>

namespace zilt::relay_server {

std::string log_text(std::string_view text, std::size_t max) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    const std::size_t n = std::min(text.size(), max);
    out.reserve(n + 3);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (text.size() > max) out += "...";
    return out;
}

ThrottledLog::ThrottledLog(LogSink sink, std::size_t lines,
                           std::chrono::steady_clock::duration interval, Now now)
    : sink_(std::move(sink)), lines_(lines), interval_(interval), now_(std::move(now)) {}

void ThrottledLog::write(std::string_view line) {
    std::string summary;
    {
        std::lock_guard lock(mutex_);
        const auto now = now_();
        if (written_ == 0 || now - window_start_ >= interval_) {
            if (left_out_ > 0)
                summary = "[zilt-relay] " + std::to_string(left_out_) +
                          " log lines left out in the last " +
                          std::to_string(
                              std::chrono::duration_cast<std::chrono::seconds>(now - window_start_)
                                  .count()) +
                          " s";
            window_start_ = now;
            written_ = 0;
            left_out_ = 0;
        }
        if (written_ >= lines_) {
            ++left_out_;
            return;
        }
        ++written_;
    }
    if (!summary.empty()) sink_(summary);
    sink_(line);
}

LogSink ThrottledLog::as_sink() {
    return [this](std::string_view line) { write(line); };
}

}  // namespace zilt::relay_server
