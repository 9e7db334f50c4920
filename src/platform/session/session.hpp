#pragma once
#include <functional>
#include <optional>
#include <string>

namespace zilt::platform {

// The kind of session the person logged into, which is not the same as the
// display backend GDK ends up on: a Wayland session with XWayland runs GDK on
// X11 so that clipboard ownership without focus and the owner-change watcher
// keep working.
enum class SessionKind { x11, wayland_with_xwayland, wayland_only };

// The desktop named first in XDG_CURRENT_DESKTOP that this program knows.
enum class DesktopKind { gnome, kde, sway, hyprland, other };

enum class GdkBackend { x11, wayland };

struct Session {
    SessionKind kind = SessionKind::x11;
    DesktopKind desktop = DesktopKind::other;
    std::string desktop_names;  // XDG_CURRENT_DESKTOP as given, for messages

    bool wayland() const { return kind != SessionKind::x11; }
    // The backend GDK is told to use: X11 wherever an X server answers.
    GdkBackend gdk_backend() const {
        return kind == SessionKind::wayland_only ? GdkBackend::wayland : GdkBackend::x11;
    }
};

// Reads one environment variable; empty or unset are both nullopt.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

Session detect_session(const EnvLookup& env);
// The process's own environment.
Session current_session();

// The value for gdk_set_allowed_backends.
const char* gdk_backend_name(GdkBackend backend);

}  // namespace zilt::platform
