#include "update/update_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/utf8_text.hpp"

namespace zilt::update {

namespace {
constexpr std::size_t kMaxMessageBytes = 2000;
}  // namespace

UpdateLog::UpdateLog(std::filesystem::path file, WallClock now, LineSink err)
    : file_(std::move(file)), now_(std::move(now)), err_(std::move(err)) {}

void UpdateLog::write(const std::string& raw) {
    // Versions and error texts come from the feed: one line each, whatever they hold.
    const std::string message = text::display_text(text::utf8_lossy(raw), kMaxMessageBytes);
    const auto since_epoch = now_().time_since_epoch();
    const long long seconds =
        since_epoch.count() < 0
            ? 0
            : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    std::lock_guard lock(mutex_);
    if (err_) {
        err_("[zilt:update] " + message);
    } else {
        std::fprintf(stderr, "[zilt:update] %s\n", message.c_str());
    }
    if (file_.empty()) return;
    try {
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        std::ofstream out(file_, std::ios::app | std::ios::binary);
        out << seconds << ' ' << message << '\n';
    } catch (...) {
        // The log is a convenience; nothing that happens here reaches the caller.
    }
}

std::filesystem::path default_update_log_path(const std::string& identifier) {
    std::filesystem::path state;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        state = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return {};
        state = std::filesystem::path(home) / ".local" / "state";
    }
    return state / identifier / "update.log";
}

}  // namespace zilt::update
