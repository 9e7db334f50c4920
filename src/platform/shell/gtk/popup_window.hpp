#pragma once
#include <gtk/gtk.h>

#include <string>

#include "platform/shell/window.hpp"

namespace zilt::gtk {

// The popup "main" as the core sees it: geometry in physical pixels (GDK's
// logical pixels times the monitor's scale), show, hide, focus. Main thread only.
class GtkPopupWindow : public platform::PopupWindow {
  public:
    // `pointer_known`: false on a Wayland session, where GDK (on XWayland or
    // Wayland) learns the pointer only over its own windows; the popup then
    // opens centred on the current monitor. Where GDK runs on Wayland and the
    // compositor offers the layer shell, the popup becomes an overlay
    // surface, which sway and KDE centre and give the keyboard on showing.
    explicit GtkPopupWindow(GtkWindow* window, bool pointer_known = true);
    bool exists() const override { return window_ != nullptr; }
    std::optional<platform::PixelSize> outer_size() override;
    std::optional<platform::PixelPoint> pointer_position() override;
    std::optional<platform::MonitorArea> pointer_monitor() override;
    TextStatus move_to(int x, int y) override;
    TextStatus center() override;
    TextStatus show() override;
    TextStatus focus() override;
    void hide() override;
    bool is_visible() const override;
    void set_event_handlers(platform::WindowEvents events) override { events_ = std::move(events); }
    // The launcher's activation token (Wayland) or startup id (X11), spent by
    // the next focus(): focus-stealing prevention lets it take the keyboard.
    void use_activation_token(const std::string& token);

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    int scale() const;
    GdkMonitor* monitor() const;
    GdkDevice* pointer() const;

    GtkWindow* window_;
    bool pointer_known_;
    platform::WindowEvents events_;
};

}  // namespace zilt::gtk
