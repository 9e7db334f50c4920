#include "platform/hotkey/portal/global_shortcuts_portal.hpp"

#include <utility>

#include "platform/hotkey/portal/shortcut_session.hpp"

namespace zilt::portal {

GlobalShortcutsPortal::GlobalShortcutsPortal(platform::MainThread& main_thread,
                                             PortalOptions options)
    : session_(std::make_unique<ShortcutSession>(std::move(options), main_thread)) {}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
    if (press_) *press_ = nullptr;
}

void GlobalShortcutsPortal::probe(std::function<void(bool)> done) {
    // Known already: no wait behind a bind still in flight.
    if (const auto known = session_->shown(session_->has_portal)) return done(*known);
    session_->worker.post([s = session_.get(), done = std::move(done)] {
        s->check_portal();
        const bool present = s->shown(s->has_portal).value_or(false);
        s->main_thread.post([done, present] { done(present); });
    });
}

void GlobalShortcutsPortal::release_all() {
    if (press_) *press_ = nullptr;
    press_.reset();
    session_->worker.post([s = session_.get()] { s->forget(); });
}

void GlobalShortcutsPortal::grab_async(const Accelerator& accel, std::function<void()> on_press,
                                       std::function<void(bool)> done) {
    release_all();
    auto press = std::make_shared<std::function<void()>>(std::move(on_press));
    press_ = press;
    session_->worker.post([s = session_.get(), accel, press, done = std::move(done)] {
        const bool bound = s->bind_wanted(accel, press);
        s->main_thread.post([done, bound] { done(bound); });
    });
}

std::string GlobalShortcutsPortal::fault() const { return session_->shown(session_->fault); }

platform::HotkeyStatus GlobalShortcutsPortal::status() const {
    platform::HotkeyStatus status;
    status.source = name();
    status.trigger = session_->shown(session_->trigger);
    status.unavailable = session_->shown(session_->unavailable);
    return status;
}

}  // namespace zilt::portal
