#pragma once
#include <gtk/gtk.h>

#include <map>
#include <string>

#include "platform/shell/main_thread.hpp"
#include "platform/shell/tray.hpp"

namespace zilt::gtk {

// The tray icon as a StatusNotifierItem (libayatana-appindicator). Hosts open
// the menu on a click and never deliver a plain left click; the icon's primary
// action is reachable as the indicator's secondary activation (middle click).
// Where no StatusNotifierWatcher runs, the indicator falls back to a classic
// status icon: there a left click is the primary action and a right click
// opens the menu. Main thread only.
class IndicatorTray : public platform::Tray {
  public:
    // `icon_path`: a PNG file the indicator host can read; `id` names the
    // item to the host, `title` is what hosts show for it. Text changes may
    // come from any thread; they are applied on the main thread.
    IndicatorTray(std::string icon_path, std::string id, std::string title,
                  platform::MainThread& main_thread);
    ~IndicatorTray() override;

    TextStatus build(const std::vector<platform::MenuEntry>& entries,
                     platform::TrayHandlers handlers) override;
    void set_status_text(const std::string& text) override;
    void set_update_item(const std::string& text, bool enabled) override;

  private:
    static void on_item_activate(GtkMenuItem* item, gpointer self);
    static void on_primary(gpointer self);

    std::string icon_path_;
    std::string id_;
    std::string title_;
    platform::MainThread& main_;
    GObject* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GtkWidget* primary_target_ = nullptr;
    std::map<std::string, GtkWidget*> items_;
    platform::TrayHandlers handlers_;
};

// Whether a StatusNotifierWatcher owns its name on `session` (null: no bus),
// so that a tray host can show the icon. Asks the bus, waiting at most a second.
bool status_notifier_watcher_present(GDBusConnection* session);

}  // namespace zilt::gtk
