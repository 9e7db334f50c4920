/*
 * Checks when a missing tray is worth telling the person about, and that the notice names both the
 * command that shows the window and the remedy for their desktop. Each row gives a session and
 * whether a tray watcher exists.
 */
#include "tray/tray_notice.hpp"

#include <gmock/gmock.h>

using namespace zilt;
using platform::DesktopKind;
using platform::Session;
using platform::SessionKind;
using testing::HasSubstr;

TEST(MissingTrayNotice, SaidOnlyOnWaylandWithoutAWatcherWithTheWayBackForTheDesktop) {
    struct Case {
        const char* name;
        Session session;
        bool watcher;
        bool said;
        const char* way_back;
    };
    const Case cases[] = {
        {"X11 falls back to a classic status icon",
         {SessionKind::x11, DesktopKind::gnome, ""},
         false,
         false,
         ""},
        {"Wayland with a watcher",
         {SessionKind::wayland_with_xwayland, DesktopKind::kde, ""},
         true,
         false,
         ""},
        {"GNOME on Wayland without the extension",
         {SessionKind::wayland_with_xwayland, DesktopKind::gnome, ""},
         false,
         true,
         "gnome-shell-extension-appindicator"},
        {"sway without a tray bar",
         {SessionKind::wayland_only, DesktopKind::sway, ""},
         false,
         true,
         "StatusNotifierItem"},
    };
    for (const auto& c : cases) {
        const auto text = tray::missing_tray_notice(c.session, c.watcher);
        // Stops at a wrong presence, so the text is only read below when it was expected. Rows
        // without a notice leave the loop early, and their empty remedy is never compared.
        ASSERT_EQ(text.has_value(), c.said) << c.name;
        if (!text) continue;
        EXPECT_THAT(*text, HasSubstr("zilt-desktop --show")) << c.name;
        EXPECT_THAT(*text, HasSubstr(c.way_back)) << c.name;
    }
}
