#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace zilt::update {

// The update log: each message appended to the log file as "SECONDS MESSAGE"
// and written to standard error as "[zilt:update] MESSAGE", with control
// characters escaped so that every message stays one line. Writing never fails
// the caller.
class UpdateLog {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    using LineSink = std::function<void(const std::string&)>;  // one line without its line feed

    // An empty `file` writes standard error only.
    explicit UpdateLog(std::filesystem::path file, WallClock now = std::chrono::system_clock::now,
                       LineSink err = {});
    void write(const std::string& message);
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    WallClock now_;
    LineSink err_;
    std::mutex mutex_;
};

// $XDG_STATE_HOME/<identifier>/update.log, with ~/.local/state when the
// variable is unset or not absolute; empty when no home folder is known.
std::filesystem::path default_update_log_path(const std::string& identifier);

}  // namespace zilt::update
