#pragma once
#include <cstdint>

#include "base/result.hpp"
#include "platform/shell/window.hpp"

namespace zilt {

// Where the popup goes: centred on the pointer horizontally with its bottom
// edge 8 pixels above it, 8 pixels inside the monitor and below a 30-point
// strip at the top. Physical pixels throughout. On a monitor too narrow (or
// too short) for the popup the lower bound wins.
platform::PixelPoint place_popup(platform::PixelPoint pointer, const platform::MonitorArea& monitor,
                                 platform::PixelSize popup);

// Nearest integer, halves away from zero.
std::int64_t round_half_away(double v);

// The show operation: place under the pointer (or centre), show, focus.
// Fails with "main window missing" or the window facility's text.
TextStatus show_popup(platform::PopupWindow& window);
// The hide operation; a missing window is fine.
void hide_popup(platform::PopupWindow& window);

}  // namespace zilt
