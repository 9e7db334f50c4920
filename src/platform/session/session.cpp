#include "platform/session/session.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace zilt::platform {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// XDG_CURRENT_DESKTOP is a colon-separated list, most specific first
// ("ubuntu:GNOME", "KDE", "sway"); the first name known here decides.
DesktopKind desktop_from(std::string_view names) {
    while (!names.empty()) {
        const auto colon = names.find(':');
        const std::string name = lower(names.substr(0, colon));
        if (name == "gnome" || name == "gnome-classic" || name == "gnome-flashback")
            return DesktopKind::gnome;
        if (name == "kde") return DesktopKind::kde;
        if (name == "sway") return DesktopKind::sway;
        if (name == "hyprland") return DesktopKind::hyprland;
        if (colon == std::string_view::npos) break;
        names.remove_prefix(colon + 1);
    }
    return DesktopKind::other;
}

}  // namespace

Session detect_session(const EnvLookup& env) {
    const auto type = env("XDG_SESSION_TYPE");
    const auto wayland_display = env("WAYLAND_DISPLAY");
    const bool x_display = env("DISPLAY").has_value();

    Session session;
    session.desktop_names = env("XDG_CURRENT_DESKTOP").value_or("");
    session.desktop = desktop_from(session.desktop_names);

    // A session that says it is X11 is, even when a nested Wayland compositor
    // left WAYLAND_DISPLAY behind; one that says nothing is judged by its sockets.
    const std::string t = lower(type.value_or(""));
    bool wayland = t == "wayland";
    if (t.empty() || (t != "x11" && t != "wayland")) wayland = wayland_display.has_value();
    if (wayland && !wayland_display && x_display) wayland = false;  // no compositor to reach

    if (!wayland)
        session.kind = SessionKind::x11;
    else
        session.kind = x_display ? SessionKind::wayland_with_xwayland : SessionKind::wayland_only;
    return session;
}

Session current_session() {
    return detect_session([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    });
}

const char* gdk_backend_name(GdkBackend backend) {
    return backend == GdkBackend::wayland ? "wayland" : "x11";
}

}  // namespace zilt::platform
