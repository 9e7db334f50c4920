#pragma once
#include <chrono>

#include "platform/front_app/atspi/atspi_bus.hpp"
#include "platform/front_app/front_app.hpp"

namespace zilt::atspi {

// The front application as the accessibility bus tells it, for sessions
// where the window system does not (Wayland): the ACTIVE frame, its process
// and its title, and for a browser the page's address when that is switched on.
class FrontAppAtspi : public platform::FrontApp {
  public:
    static constexpr std::chrono::milliseconds kPinLimit{800};
    static constexpr std::chrono::milliseconds kDescribeLimit{1500};

    explicit FrontAppAtspi(AtspiBus& bus, std::chrono::milliseconds pin_limit = kPinLimit,
                           std::chrono::milliseconds describe_limit = kDescribeLimit);

    // "N:PID": the frame kept for describe() and its process.
    std::optional<std::string> pin() override;
    platform::FrontContext describe(const std::optional<std::string>& pinned) override;
    void set_page_addresses(bool on) override;

  private:
    AtspiBus& bus_;
    std::chrono::milliseconds pin_limit_;
    std::chrono::milliseconds describe_limit_;
};

}  // namespace zilt::atspi
