#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/session/session.hpp"

namespace zilt {

// What the command line asked for.
struct LaunchOptions {
    bool show = false;  // bring the popup up focused, starting the program first if needed
    bool help = false;
};

// The program's usage text, printed by --help and after a bad option.
extern const char* const kLaunchUsage;

// Reads the arguments after the program's name; an unknown one is an error
// naming it.
TextResult<LaunchOptions> parse_launch_options(const std::vector<std::string>& args);

// The launcher's proof of a user action, which lets the window take the focus
// past focus-stealing prevention: XDG_ACTIVATION_TOKEN (Wayland), else
// DESKTOP_STARTUP_ID (X11). "" when there is none or it is not a plausible token.
std::string launch_activation_token(const platform::EnvLookup& env);

// True for a token worth handing to the window system: printable ASCII
// without spaces, at most 256 bytes. The running copy applies the same check
// to what any process on the session bus may send it.
bool plausible_activation_token(std::string_view token);

}  // namespace zilt
