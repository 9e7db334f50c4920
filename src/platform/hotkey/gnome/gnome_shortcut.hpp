#pragma once
#include <string>

#include "base/result.hpp"
#include "platform/hotkey/accelerator.hpp"

namespace zilt::gsettings {

inline constexpr const char* kMediaKeysSchema = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr const char* kCustomKeybindingSchema =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
inline constexpr const char* kCustomKeybindingsDir =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// GNOME's notation of an accelerator: "<Control><Alt>f".
std::string gnome_binding(const Accelerator& accel);

// Adds a GNOME custom keyboard shortcut that runs `command` on `accel`,
// appended to the person's own entries, never replacing one. False when an
// entry with this command is there already (its key is then set to `accel`).
// A list holding anything but settings paths is refused, unchanged.
TextResult<bool> add_gnome_shortcut(const Accelerator& accel, const std::string& name,
                                    const std::string& command);

}  // namespace zilt::gsettings
