#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/clock.hpp"
#include "platform/platform.hpp"
#include "platform/updater/updater.hpp"
#include "update/update_log.hpp"
#include "update/update_status.hpp"

namespace zilt::update {

namespace text {
inline constexpr const char* kCheckItem = "Check for updates";
inline constexpr const char* kCheckingItem = "Checking for updates\u2026";
inline constexpr const char* kRestartItem = "Restart to update to ";
inline constexpr const char* kInstallingItem = "Installing update\u2026";
inline constexpr const char* kManagedItem = "Updates come with the system's packages";
inline constexpr const char* kCheckFailed =
    "Couldn't check for updates. Check your internet connection and try again.";
inline constexpr const char* kManaged =
    "Zilt was installed by the system's package manager, which also keeps it up to date.";
// "Couldn't install version X" + this.
inline constexpr const char* kInstallFailedTail =
    ". Zilt's folder can't be changed by you; update it the way it was installed, then try again.";
inline constexpr const char* kTimedOut = "no answer within 90 s";
}  // namespace text

struct UpdateLimits {
    std::chrono::milliseconds first_check{60'000};
    std::chrono::milliseconds interval{21'600'000};  // after each check ends
    std::chrono::milliseconds check_limit{90'000};   // the whole check, download included
    std::chrono::milliseconds wait_step{250};        // an asked check waiting for a running one
};

// Keeps the app current: the schedule, asked checks, the pending release in
// memory, the status the person sees, the tray's update item and the log.
class UpdateService {
  public:
    // `clock` times the schedule and runs the checks off the calling thread.
    UpdateService(platform::Platform& platform, platform::Updater& updater, Clock& clock,
                  UpdateLog& log, std::string version, UpdateLimits limits = {});
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Start-up: the "started" line and the automatic schedule.
    void start();

    UpdateStatus status() const;
    bool has_pending() const;

    // An asked check as a background task.
    void start_asked_check();
    // One check on the calling thread.
    void check(bool asked);
    // Installs the pending release and restarts; without one, starts an asked check.
    // Blocks the calling thread until the installation ends.
    void install();
    // The tray's update item.
    void tray_clicked();

  private:
    struct Pending {
        platform::Release release;
        std::string archive;
    };
    enum class Outcome { ready, up_to_date, error };
    struct CheckResult {
        Outcome outcome = Outcome::error;
        std::string text;  // the version when ready, the error text on error
    };

    CheckResult run_check(std::chrono::steady_clock::time_point deadline);
    void set_status(UpdateStatus status, bool show);
    void set_tray(const std::string& text, bool enabled);
    void scheduled_check();
    void refuse_managed();
    // `fn` as background work that the destructor waits for.
    std::function<void()> guarded(std::function<void()> fn);
    std::optional<Pending> take_pending();
    void put_pending(Pending pending);

    platform::Platform& platform_;
    platform::Updater& updater_;
    Clock& clock_;
    UpdateLog& log_;
    const std::string version_;
    const UpdateLimits limits_;

    mutable std::mutex status_mutex_;
    UpdateStatus status_;
    mutable std::mutex pending_mutex_;
    std::optional<Pending> pending_;
    std::atomic<bool> check_running_{false};

    // Background work holds the lock shared while it runs; destruction takes it
    // exclusively, so it waits for running work, and work that starts later
    // (its own copy of the token keeps the lock alive) does nothing.
    struct Life {
        std::shared_mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
    Clock::Cancel cancel_schedule_;
};

}  // namespace zilt::update
