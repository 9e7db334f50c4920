#include "lib/popup.hpp"

#include <algorithm>
#include <cmath>

namespace zilt {

namespace {
constexpr double kEdgeMargin = 8;
constexpr double kPointerGap = 8;
constexpr double kTopStripPoints = 30;

// Like std::clamp, but an empty range (hi < lo) yields lo instead of being undefined.
double clamp_low_first(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }
}  // namespace

platform::PixelPoint place_popup(platform::PixelPoint pointer, const platform::MonitorArea& m,
                                 platform::PixelSize popup) {
    const double x_lo = m.x + kEdgeMargin;
    const double x_hi = m.x + m.width - popup.width - kEdgeMargin;
    const double y_lo = m.y + kEdgeMargin + kTopStripPoints * m.scale;
    const double y_hi = std::max(m.y + m.height - popup.height - kEdgeMargin, y_lo);
    return {clamp_low_first(pointer.x - popup.width / 2, x_lo, x_hi),
            clamp_low_first(pointer.y - popup.height - kPointerGap, y_lo, y_hi)};
}

std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::round(v)); }

TextStatus show_popup(platform::PopupWindow& window) {
    if (!window.exists()) return TextStatus::failure("main window missing");
    const platform::PixelSize size = window.outer_size().value_or(platform::PixelSize{0, 0});
    const auto pointer = window.pointer_position();
    const auto monitor = window.pointer_monitor();
    if (pointer && monitor) {
        const auto at = place_popup(*pointer, *monitor, size);
        (void)window.move_to(static_cast<int>(round_half_away(at.x)),
                             static_cast<int>(round_half_away(at.y)));
    } else {
        (void)window.center();
    }
    if (auto shown = window.show(); !shown) return shown;
    return window.focus();
}

void hide_popup(platform::PopupWindow& window) {
    if (window.exists()) window.hide();
}

}  // namespace zilt
