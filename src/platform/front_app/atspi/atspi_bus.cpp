#include "platform/front_app/atspi/atspi_bus.hpp"

#include <atspi/atspi.h>
#include <unistd.h>

namespace zilt::atspi {
namespace {

// Presses kept for their descriptions; an older pin has long been described.
constexpr std::size_t kMaxPinned = 8;
// Presses queue at most this many jobs behind one that is stuck; more would
// only pile up work whose callers have long given up.
constexpr std::size_t kMaxQueuedJobs = 4;

}  // namespace

AtspiBus::AtspiBus(Limits limits)
    : limits_(limits),
      status_(limits.status),
      thread_({.name = "accessibility bus", .max_queued = kMaxQueuedJobs, .on_stop = [this] {
                   stop_on_thread();
               }}) {}

AtspiBus::~AtspiBus() = default;

bool AtspiBus::post(std::function<void()> job, bool urgent) {
    return thread_.post(
        [this, job = std::move(job)] {
            start();
            job();
        },
        urgent);
}

// Connected at the first job: a program that never asks never joins the bus.
void AtspiBus::start() {
    if (started_) return;
    started_ = true;
    // 0: connected now, 1: already (an earlier thread of this process), 2: no bus.
    connected_ = atspi_init() != 2;
    if (!connected_) return;
    // libatspi cannot be set up again after atspi_exit(), and its bus stays
    // attached to this context until a later thread takes it over: the
    // context outlives the thread, never unreferenced.
    g_main_context_ref(thread_.context());
    atspi_set_main_context(thread_.context());
    // -1: no longer grace for applications that registered moments ago.
    atspi_set_timeout(static_cast<gint>(limits_.call.count()), -1);
}

void AtspiBus::stop_on_thread() {
    pinned_.clear();
    if (turned_on_) status_.set_enabled(false);
    turned_on_ = false;
}

void AtspiBus::set_enabled(bool on) {
    enabled_ = on;
    // The job applies the latest wish, not its own: switches in quick
    // succession may run out of order (urgent jobs go first).
    post(
        [this] {
            const bool want = enabled_;
            if (want && !turned_on_) {
                // Already on (a screen reader, another tool): leave it to its owner.
                if (status_.enabled() == false) turned_on_ = status_.set_enabled(true);
            } else if (!want && turned_on_) {
                status_.set_enabled(false);
                turned_on_ = false;
            }
        },
        true);
}

bool AtspiBus::enabled() const { return enabled_; }

std::optional<std::string> AtspiBus::address(int pid, std::string_view window_title) {
    if (!enabled_ || pid <= 0) return std::nullopt;
    std::string title(window_title);
    auto found = run<std::optional<std::string>>(
        [this, pid, title]() -> std::optional<std::string> {
            if (!connected_) return std::nullopt;
            return document_address(frame_of_process(pid, title));
        },
        Clock::now() + limits_.address);
    return found ? *found : std::nullopt;
}

std::optional<std::string> AtspiBus::pin(Clock::time_point deadline) {
    auto pinned = run<std::optional<std::string>>(
        [this]() -> std::optional<std::string> {
            if (!connected_) return std::nullopt;
            Ref frame = active_frame(static_cast<int>(getpid()));
            if (!frame) return std::nullopt;
            std::string token =
                std::to_string(++next_pin_) + ":" + std::to_string(process_of(frame));
            pinned_.emplace_back(token, std::move(frame));
            if (pinned_.size() > kMaxPinned) pinned_.pop_front();
            return token;
        },
        deadline);
    return pinned ? *pinned : std::nullopt;
}

std::optional<AtspiBus::Frame> AtspiBus::describe(const std::string& pinned, bool with_address,
                                                  Clock::time_point deadline) {
    auto frame = run<std::optional<Frame>>(
        [this, pinned, with_address]() -> std::optional<Frame> {
            for (const auto& [token, ref] : pinned_) {
                if (token != pinned) continue;
                Frame f{name_of(ref), std::nullopt};
                if (with_address) f.address = document_address(ref);
                return f;
            }
            return std::nullopt;
        },
        deadline);
    return frame ? *frame : std::nullopt;
}

}  // namespace zilt::atspi
