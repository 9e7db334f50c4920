#include "platform/session/session.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace zilt::platform;

namespace {
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end() || it->second.empty()) return std::nullopt;
        return it->second;
    };
}
}  // namespace

TEST(DetectSession, TellsTheSessionApartFromTheBackendGdkUses) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        SessionKind kind;
        GdkBackend backend;
    };
    const Case cases[] = {
        {"plain X11",
         {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
         SessionKind::x11,
         GdkBackend::x11},
        {"X11 without a session type (Xvfb)",
         {{"DISPLAY", ":90"}},
         SessionKind::x11,
         GdkBackend::x11},
        {"Wayland with XWayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         SessionKind::wayland_with_xwayland,
         GdkBackend::x11},
        {"Wayland without XWayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}},
         SessionKind::wayland_only,
         GdkBackend::wayland},
        {"no session type, only a Wayland socket (headless compositor)",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}},
         SessionKind::wayland_with_xwayland,
         GdkBackend::x11},
        {"X11 session with a nested compositor's socket left behind",
         {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         SessionKind::x11,
         GdkBackend::x11},
        {"says Wayland but only an X server is reachable (ssh -X)",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", "localhost:10"}},
         SessionKind::x11,
         GdkBackend::x11},
        {"tty session type with a Wayland socket",
         {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         SessionKind::wayland_only,
         GdkBackend::wayland},
        {"empty values count as unset",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}},
         SessionKind::wayland_only,
         GdkBackend::wayland},
    };
    for (const auto& c : cases) {
        const Session s = detect_session(env_of(c.env));
        EXPECT_EQ(s.kind, c.kind) << c.name;
        EXPECT_EQ(s.gdk_backend(), c.backend) << c.name;
        EXPECT_EQ(s.wayland(), c.kind != SessionKind::x11) << c.name;
    }
}

TEST(DetectSession, NamesTheDesktopFromTheFirstKnownEntry) {
    struct Case {
        const char* value;
        DesktopKind kind;
    };
    const Case cases[] = {
        {"GNOME", DesktopKind::gnome},
        {"ubuntu:GNOME", DesktopKind::gnome},
        {"KDE", DesktopKind::kde},
        {"sway", DesktopKind::sway},
        {"Hyprland", DesktopKind::hyprland},
        {"X-Cinnamon", DesktopKind::other},
        {"Budgie:GNOME", DesktopKind::gnome},
        {"", DesktopKind::other},
        {":::", DesktopKind::other},
    };
    for (const auto& c : cases) {
        const Session s = detect_session(env_of({{"XDG_CURRENT_DESKTOP", c.value}}));
        EXPECT_EQ(s.desktop, c.kind) << c.value;
    }
}
