#include "update/update_service.hpp"

#include <exception>

#include "lib/popup.hpp"

namespace zilt::update {

using platform::Release;

UpdateService::UpdateService(platform::Platform& platform, platform::Updater& updater, Clock& clock,
                             UpdateLog& log, std::string version, UpdateLimits limits)
    : platform_(platform),
      updater_(updater),
      clock_(clock),
      log_(log),
      version_(std::move(version)),
      limits_(limits) {}

UpdateService::~UpdateService() {
    std::unique_lock lock(life_->mutex);
    life_->alive = false;
    if (cancel_schedule_) cancel_schedule_();
}

std::function<void()> UpdateService::guarded(std::function<void()> fn) {
    return [life = life_, fn = std::move(fn)] {
        std::shared_lock lock(life->mutex);
        if (life->alive) fn();
    };
}

void UpdateService::start() {
    log_.write("started, version " + version_);
    updater_.started();
    if (!updater_.self_updating()) {
        set_tray(text::kManagedItem, false);
        return;
    }
    cancel_schedule_ = clock_.after(limits_.first_check, guarded([this] { scheduled_check(); }));
}

void UpdateService::scheduled_check() {
    check(false);
    cancel_schedule_ = clock_.after(limits_.interval, guarded([this] { scheduled_check(); }));
}

UpdateStatus UpdateService::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

bool UpdateService::has_pending() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.has_value();
}

std::optional<UpdateService::Pending> UpdateService::take_pending() {
    std::lock_guard lock(pending_mutex_);
    auto taken = std::move(pending_);
    pending_.reset();
    return taken;
}

void UpdateService::put_pending(Pending pending) {
    std::lock_guard lock(pending_mutex_);
    pending_ = std::move(pending);
}

void UpdateService::set_status(UpdateStatus status, bool show) {
    {
        std::lock_guard lock(status_mutex_);
        status_ = status;
    }
    if (show) {
        // Window changes belong to the main thread; checks run on workers.
        platform_.main_thread.post([&window = platform_.window] { (void)show_popup(window); });
    }
    platform_.events.emit("zilt://update", status.to_json());
}

void UpdateService::set_tray(const std::string& item_text, bool enabled) {
    platform_.tray.set_update_item(item_text, enabled);
}

void UpdateService::refuse_managed() { set_status(UpdateStatus::failed(text::kManaged), true); }

void UpdateService::start_asked_check() {
    clock_.after(std::chrono::milliseconds(0), guarded([this] { check(true); }));
}

void UpdateService::check(bool asked) {
    if (!updater_.self_updating()) {
        if (asked) refuse_managed();
        return;
    }
    if (asked) {
        set_status(UpdateStatus::checking(), true);
        set_tray(text::kCheckingItem, false);
        const auto start = clock_.now();
        while (check_running_ && clock_.now() - start < limits_.check_limit)
            clock_.sleep_for(limits_.wait_step);
    }
    if (check_running_.exchange(true)) return;  // another check is at work

    log_.write(asked ? "checking (asked by the person)" : "checking");
    const CheckResult result = run_check(clock_.now() + limits_.check_limit);
    check_running_ = false;

    switch (result.outcome) {
        case Outcome::error:
            log_.write("check failed: " + result.text);
            set_tray(text::kCheckItem, true);
            if (asked) set_status(UpdateStatus::failed(text::kCheckFailed), true);
            break;
        case Outcome::up_to_date:
            log_.write("up to date");
            set_tray(text::kCheckItem, true);
            if (asked) set_status(UpdateStatus::current(version_), true);
            break;
        case Outcome::ready:
            set_tray(text::kRestartItem + result.text, true);
            set_status(UpdateStatus::ready(result.text), asked);
            break;
    }
}

UpdateService::CheckResult UpdateService::run_check(
    std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(pending_mutex_);
        if (pending_) return {Outcome::ready, pending_->release.version};
    }
    const auto late = [&] { return clock_.now() >= deadline; };
    try {
        auto found = updater_.check(deadline);
        if (late()) return {Outcome::error, text::kTimedOut};
        if (!found) return {Outcome::error, found.error()};
        if (!found.value()) return {Outcome::up_to_date, {}};
        Release release = *found.value();

        log_.write(release.version + " available; downloading");
        auto archive = updater_.download(release, deadline);
        // An answer after the limit is no answer: the release is not kept.
        if (late()) return {Outcome::error, text::kTimedOut};
        if (!archive) return {Outcome::error, archive.error()};

        const std::string version = release.version;
        put_pending({std::move(release), std::move(archive).value()});
        log_.write(version + " downloaded and verified; waiting for a restart");
        return {Outcome::ready, version};
    } catch (const std::exception& e) {
        return {Outcome::error, e.what()};
    }
}

void UpdateService::install() {
    if (!updater_.self_updating()) {
        refuse_managed();
        return;
    }
    auto pending = take_pending();
    if (!pending) {
        start_asked_check();
        return;
    }
    const std::string version = pending->release.version;
    log_.write("installing " + version);
    set_status(UpdateStatus::installing(version), true);
    set_tray(text::kInstallingItem, false);

    TextStatus done = TextStatus::failure("installation failed");
    try {
        done = updater_.install(pending->release, pending->archive);
        if (done) {
            log_.write("installed " + version + "; restarting");
            done = updater_.restart();  // returns only when the new program could not start
            if (done) return;
        }
    } catch (const std::exception& e) {
        done = TextStatus::failure(e.what());
    }

    log_.write("install of " + version + " failed: " + done.error());
    put_pending(std::move(*pending));
    set_tray(text::kRestartItem + version, true);
    set_status(
        UpdateStatus::failed("Couldn't install version " + version + text::kInstallFailedTail),
        true);
}

void UpdateService::tray_clicked() {
    if (has_pending()) {
        install();
    } else {
        start_asked_check();
    }
}

}  // namespace zilt::update
