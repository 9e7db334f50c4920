#pragma once
#include <memory>

#include "platform/hotkey/hotkey_chooser.hpp"
#include "platform/session/session.hpp"
#include "platform/shell/main_thread.hpp"

namespace zilt::desktop {

// The hotkey sources worth trying in this session, best first: the X11 key
// grab on an X11 session; on a Wayland session the shortcuts portal, then
// KDE's own service (an X11 grab there only hears keys while an X11 window
// has the focus). With none
// working, a desktop shortcut running the program is the way left, and
// Settings says which.
std::unique_ptr<platform::HotkeyChooser> hotkey_sources(const platform::Session& session,
                                                        platform::MainThread& main_thread);

}  // namespace zilt::desktop
