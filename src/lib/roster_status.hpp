#pragma once
#include <optional>
#include <string>

namespace zilt {

inline constexpr const char* kNotPaired = "Not paired";

// The tray's status line for a stored roster text: "Linked to " and the
// paired phone's label, else "Not paired". The native side owns this line and
// derives it from what is stored, so it is right from start-up on.
std::string roster_status_line(const std::optional<std::string>& stored_roster);

}  // namespace zilt
