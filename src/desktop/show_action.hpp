#pragma once
#include <gio/gio.h>

#include <functional>
#include <string>

namespace zilt::desktop {

// The running copy's "show" action on the session bus, which
// `zilt-desktop --show` calls: the same press handling as the hotkey. Its
// parameter is the launcher's activation token; any process on the bus can
// call it, so an implausible token is dropped and the press still happens.
void add_show_action(GApplication* app, std::function<void(const std::string& token)> on_show);

// From a second launch with --show: asks the running copy for the press and
// waits until the message has left.
void forward_show(GApplication* app, const std::string& token);

}  // namespace zilt::desktop
