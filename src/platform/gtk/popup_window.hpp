#pragma once
#include <gtk/gtk.h>

#include "platform/window.hpp"

namespace zilt::gtk {

// The popup "main" as the core sees it: geometry in physical pixels (GDK's
// logical pixels times the monitor's scale), show, hide, focus. Main thread only.
class GtkPopupWindow : public platform::PopupWindow {
  public:
    explicit GtkPopupWindow(GtkWindow* window);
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

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    int scale() const;
    GdkMonitor* monitor() const;
    GdkDevice* pointer() const;

    GtkWindow* window_;
    platform::WindowEvents events_;
};

}  // namespace zilt::gtk
