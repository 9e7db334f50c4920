#include "desktop/hotkey_sources.hpp"

#include "build_config.hpp"
#include "platform/gtk/keybinder_hotkeys.hpp"
#include "platform/portal/global_shortcuts_portal.hpp"

namespace zilt::desktop {

std::unique_ptr<platform::HotkeyChooser> hotkey_sources(bool wayland_session,
                                                        platform::MainThread& main_thread) {
    std::vector<std::unique_ptr<platform::HotkeySource>> sources;
    if (wayland_session) {
        portal::PortalOptions portal_options;
        portal_options.app_id = build::kIdentifier;
        sources.push_back(std::make_unique<portal::GlobalShortcutsPortal>(
            main_thread, std::move(portal_options)));
    } else {
        sources.push_back(std::make_unique<gtk::KeybinderHotkeys>());
    }
    return std::make_unique<platform::HotkeyChooser>(std::move(sources));
}

}  // namespace zilt::desktop
