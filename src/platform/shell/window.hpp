#pragma once
#include <functional>
#include <optional>

#include "base/result.hpp"

namespace zilt::platform {

struct PixelSize {
    double width = 0;
    double height = 0;
};
struct PixelPoint {
    double x = 0;
    double y = 0;
};
// A monitor's position and size in physical pixels, with its scale factor.
struct MonitorArea {
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1;
};

// What the popup's owner hears from the window system.
struct WindowEvents {
    std::function<void()> close_requested;  // the window is not closed either way
    std::function<void()> focus_lost;
};

// The popup window "main". All coordinates are physical pixels.
class PopupWindow {
  public:
    virtual ~PopupWindow() = default;
    virtual bool exists() const = 0;
    virtual std::optional<PixelSize> outer_size() = 0;
    virtual std::optional<PixelPoint> pointer_position() = 0;
    // The monitor under the pointer, with its own scale.
    virtual std::optional<MonitorArea> pointer_monitor() = 0;
    virtual TextStatus move_to(int x, int y) = 0;
    virtual TextStatus center() = 0;
    virtual TextStatus show() = 0;
    virtual TextStatus focus() = 0;
    virtual void hide() = 0;
    virtual bool is_visible() const = 0;
    virtual void set_event_handlers(WindowEvents events) {}
};

}  // namespace zilt::platform
