#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/updater/updater.hpp"
#include "update/update_timers.hpp"

namespace zilt::test {

// A manual clock for the update service. Timers fire when the test advances
// the clock; posted work runs on real threads (joined by join()); sleeping
// moves the clock forward.
class FakeUpdateTimers : public update::UpdateTimers {
  public:
    ~FakeUpdateTimers() override { join(); }
    std::chrono::steady_clock::time_point now() override;
    void sleep_for(std::chrono::milliseconds delay) override;
    Cancel after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void post(std::function<void()> fn) override;

    void advance(std::chrono::milliseconds by);  // runs due timers on the calling thread
    void join();
    std::size_t pending_timers();
    int sleeps();

  private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::function<void()> fn;
        bool cancelled = false;
    };
    std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{};
    std::vector<std::shared_ptr<Timer>> timers_;
    std::vector<std::thread> threads_;
    int sleeps_ = 0;
};

// A scripted updater that counts what it was asked.
class FakeUpdater : public platform::Updater {
  public:
    TextResult<std::optional<platform::Release>> check(platform::Deadline) override;
    TextResult<std::string> download(const platform::Release& release, platform::Deadline) override;
    TextStatus install(const platform::Release& release, const std::string& archive) override;
    TextStatus restart() override;
    void started() override { ++starts; }
    bool self_updating() const override { return !managed; }

    TextResult<std::optional<platform::Release>> check_result = std::optional<platform::Release>();
    TextResult<std::string> download_result = std::string("archive bytes");
    TextStatus install_result;
    std::function<void()> during_check, during_download;
    bool managed = false;

    std::mutex mutex;
    std::atomic<int> checks = 0, downloads = 0, installs = 0, restarts = 0, starts = 0;
    std::string installed_archive;
};

inline platform::Release release_of(const std::string& version) {
    return {version, "http://127.0.0.1/zilt-desktop-" + version + ".tar.gz", "c2ln"};
}

}  // namespace zilt::test
