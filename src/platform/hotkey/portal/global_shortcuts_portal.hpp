#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/hotkey/hotkey_chooser.hpp"
#include "platform/shell/main_thread.hpp"

namespace zilt::portal {

struct PortalOptions {
    // The reverse-DNS id the desktop entry is named after.
    std::string app_id;
    // How long one portal call and its answer may take; a portal that says
    // nothing for longer counts as failed.
    std::chrono::milliseconds answer_limit = std::chrono::seconds(20);
    // Empty: the session bus.
    std::string bus_address;
};

struct ShortcutSession;

// The hotkey through the desktop portal's GlobalShortcuts interface. The
// portal talks on a private connection served by a bus worker of its own (so
// the app id is registered before anything else speaks to the portal, and
// its answers need no main loop); grabs answer and presses arrive on the
// main thread, which never waits for a bind while the desktop asks the
// person. A bound key is bound again when the portal restarts or the desktop
// ends the session; status() says when it is dead meanwhile.
class GlobalShortcutsPortal : public platform::HotkeySource {
  public:
    GlobalShortcutsPortal(platform::MainThread& main_thread, PortalOptions options);
    ~GlobalShortcutsPortal() override;
    GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
    GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

    const char* name() const override { return "portal"; }
    void probe(std::function<void(bool)> done) override;
    void release_all() override;
    void grab_async(const Accelerator& accel, std::function<void()> on_press,
                    std::function<void(bool)> done) override;
    std::string fault() const override;
    platform::HotkeyStatus status() const override;

  private:
    std::unique_ptr<ShortcutSession> session_;
    std::shared_ptr<std::function<void()>> press_;  // read and changed on the main thread only
};

}  // namespace zilt::portal
