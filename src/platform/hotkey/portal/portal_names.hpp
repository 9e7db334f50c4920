#pragma once
#include <string>
#include <string_view>

#include "platform/hotkey/accelerator.hpp"

namespace zilt::portal {

inline constexpr const char* kPortalBus = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// The shortcut's id in our session: one hotkey, one id.
inline constexpr const char* kShowShortcutId = "show";

// A fresh request or session token: a prefix and random hex, only
// [A-Za-z0-9_] (newer portals refuse anything else).
std::string request_token(std::string_view prefix);

// The part of request paths that names the caller: its unique bus name
// without the colon and with dots as underscores (":1.42" → "1_42").
std::string sender_path_part(std::string_view unique_name);

// Where the portal will answer a request made with `token`.
std::string request_path(std::string_view unique_name, std::string_view token);

// The accelerator in the shortcuts notation: "CTRL+ALT+f".
std::string preferred_trigger(const Accelerator& accel);

}  // namespace zilt::portal
