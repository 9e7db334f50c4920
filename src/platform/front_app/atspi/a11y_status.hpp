#pragma once
#include <chrono>
#include <optional>

namespace zilt::atspi {

// The desktop's switch for accessibility support: `IsEnabled` of
// org.a11y.Status on the session bus. Browsers serve their documents to the
// accessibility bus only while it is on (Chromium looks at start). The screen
// reader switch beside it is never touched: it starts a screen reader.
class A11yStatus {
  public:
    explicit A11yStatus(std::chrono::milliseconds call_limit) : limit_(call_limit) {}
    // Nothing when the session has no accessibility bus launcher or it does not answer.
    std::optional<bool> enabled() const;
    bool set_enabled(bool on) const;

  private:
    std::chrono::milliseconds limit_;
};

}  // namespace zilt::atspi
