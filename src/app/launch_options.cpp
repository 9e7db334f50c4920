#include "app/launch_options.hpp"

namespace zilt {

const char* const kLaunchUsage =
    "Usage: zilt-desktop [--show]\n"
    "\n"
    "  --show   bring the popup up with the keyboard focus, as the hotkey does;\n"
    "           starts the program first if it is not running. Bind it to a key\n"
    "           in the desktop's own shortcut settings where the program's\n"
    "           hotkey cannot be grabbed (most Wayland desktops).\n"
    "  --help   show this text\n"
    "\n"
    "Without options the program starts in the tray; a second launch brings\n"
    "the running copy's popup forward.\n";

namespace {
constexpr std::size_t kMaxTokenBytes = 256;
}

TextResult<LaunchOptions> parse_launch_options(const std::vector<std::string>& args) {
    LaunchOptions options;
    for (const auto& arg : args) {
        if (arg == "--show")
            options.show = true;
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else
            return TextResult<LaunchOptions>::failure("unknown option: " + arg);
    }
    return options;
}

bool plausible_activation_token(std::string_view token) {
    if (token.empty() || token.size() > kMaxTokenBytes) return false;
    for (const char c : token)
        if (c <= ' ' || c > '~') return false;
    return true;
}

std::string launch_activation_token(const platform::EnvLookup& env) {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const auto value = env(name);
        if (value && plausible_activation_token(*value)) return *value;
    }
    return {};
}

}  // namespace zilt
