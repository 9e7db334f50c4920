#pragma once
#include <optional>
#include <string>

#include "platform/session/session.hpp"

namespace zilt::tray {

// The notice's id for the popup, which shows each id once until dismissed.
inline constexpr const char* kTrayMissingNotice = "tray-missing";

// What the popup says when no tray icon can appear: a Wayland session without
// a StatusNotifierWatcher (GNOME without the AppIndicator extension) has no
// classic status icon to fall back to. Nothing where the icon shows, or on
// X11, where the indicator falls back to a classic status icon.
std::optional<std::string> missing_tray_notice(const platform::Session& session,
                                               bool watcher_present);

}  // namespace zilt::tray
