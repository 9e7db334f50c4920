#include "tray/tray_notice.hpp"

namespace zilt::tray {

std::optional<std::string> missing_tray_notice(const platform::Session& session,
                                               bool watcher_present) {
    if (watcher_present || !session.wayland()) return std::nullopt;
    std::string text =
        "This desktop shows no tray icon for Zilt. Open this window with the hotkey or the "
        "command `zilt-desktop --show`.";
    if (session.desktop == platform::DesktopKind::gnome)
        text +=
            " To get the icon back, turn on the AppIndicator extension (Debian and Ubuntu: "
            "gnome-shell-extension-appindicator) and start Zilt again.";
    else
        text += " A panel with a tray (StatusNotifierItem) brings the icon back after a restart.";
    return text;
}

}  // namespace zilt::tray
