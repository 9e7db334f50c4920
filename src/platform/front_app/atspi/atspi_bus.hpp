#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "platform/front_app/atspi/a11y_status.hpp"
#include "platform/front_app/atspi/accessible_tree.hpp"
#include "platform/front_app/front_app.hpp"
#include "platform/glib/bus_worker.hpp"

namespace zilt::atspi {

using glib::Clock;

// The accessibility bus (AT-SPI): which window is in front, and the address
// of the page a browser window shows. Every answer comes from the
// applications themselves, so it is a hint, checked like any outside text.
// One per process: libatspi keeps process-wide state that a second set-up
// after the first one ended does not restore.
class AtspiBus : public platform::PageAddresses {
  public:
    struct Limits {
        // One call into one application; a hung one costs this much per call.
        std::chrono::milliseconds call{250};
        // Reading one page address, from the question to the answer.
        std::chrono::milliseconds address{1500};
        // The accessibility switch on the session bus.
        std::chrono::milliseconds status{1000};
    };
    explicit AtspiBus(Limits limits);
    AtspiBus() : AtspiBus(Limits{}) {}
    // Puts the accessibility switch back when this turned it on.
    ~AtspiBus() override;

    void set_enabled(bool on) override;
    bool enabled() const override;
    std::optional<std::string> address(int pid, std::string_view window_title) override;

    // The active frame, kept for describe(): "N:PID", or nothing by `deadline`.
    std::optional<std::string> pin(Clock::time_point deadline);

    struct Frame {
        std::string name;
        std::optional<std::string> address;
    };
    // What the pinned frame tells: its name, and with `with_address` the
    // address of its page. Nothing by `deadline`.
    std::optional<Frame> describe(const std::string& pinned, bool with_address,
                                  Clock::time_point deadline);

  private:
    // Queues `job` behind libatspi's set-up; see glib::BusWorker::post.
    bool post(std::function<void()> job, bool urgent = false);
    template <typename T>
    std::optional<T> run(std::function<T()> job, Clock::time_point deadline) {
        return thread_.run<T>(
            [this, job = std::move(job)] {
                start();
                return job();
            },
            deadline);
    }
    void start();
    void stop_on_thread();

    Limits limits_;
    A11yStatus status_;
    std::atomic<bool> enabled_{false};
    // Only on the thread:
    bool started_ = false;
    bool connected_ = false;  // whether the accessibility bus was reached
    bool turned_on_ = false;
    unsigned next_pin_ = 0;
    std::deque<std::pair<std::string, Ref>> pinned_;
    glib::BusWorker thread_;  // last: it stops first, while the rest still exists
};

}  // namespace zilt::atspi
