#include "platform/hotkey/sources/hotkey_sources.hpp"

#include <glib.h>

#include "build_config.hpp"
#include "platform/hotkey/gnome/gnome_shortcut.hpp"
#include "platform/hotkey/keybinder/keybinder_hotkeys.hpp"
#include "platform/hotkey/kglobalaccel/kglobalaccel_hotkeys.hpp"
#include "platform/hotkey/portal/global_shortcuts_portal.hpp"
#include "platform/login_item/xdg/login_item_xdg.hpp"

namespace zilt::desktop {

namespace {

// The path as one word of a command line that desktops split like a shell.
std::string shell_word(const std::string& path) {
    if (path.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") ==
        std::string::npos)
        return path;
    char* quoted = g_shell_quote(path.c_str());
    std::string out = quoted;
    g_free(quoted);
    return out;
}

platform::DesktopShortcutRoute shortcut_route(const platform::Session& session) {
    platform::DesktopShortcutRoute route;
    switch (session.desktop) {
        case platform::DesktopKind::gnome:
            route.desktop = "gnome";
            break;
        case platform::DesktopKind::sway:
            route.desktop = "sway";
            break;
        case platform::DesktopKind::hyprland:
            route.desktop = "hyprland";
            break;
        default:
            break;
    }
    route.command = shell_word(xdg::current_program_path()) + " --show";
    return route;
}

}  // namespace

std::unique_ptr<platform::HotkeyChooser> hotkey_sources(const platform::Session& session,
                                                        platform::MainThread& main_thread) {
    std::vector<std::unique_ptr<platform::HotkeySource>> sources;
    if (session.wayland()) {
        portal::PortalOptions portal_options;
        portal_options.app_id = build::kIdentifier;
        sources.push_back(std::make_unique<portal::GlobalShortcutsPortal>(
            main_thread, std::move(portal_options)));
        // Plasma before the portal had shortcuts, or a portal without a
        // backend for them: KDE's own service, only where it already runs.
        kglobalaccel::KGlobalAccelOptions kde_options;
        kde_options.component = build::kIdentifier;
        kde_options.component_name = build::kProductName;
        sources.push_back(std::make_unique<kglobalaccel::KGlobalAccelHotkeys>(
            main_thread, std::move(kde_options)));
    } else {
        sources.push_back(std::make_unique<gtk::KeybinderHotkeys>());
    }
    return std::make_unique<platform::HotkeyChooser>(std::move(sources), shortcut_route(session));
}

}  // namespace zilt::desktop
