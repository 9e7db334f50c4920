#include "lib/hotkey.hpp"

#include <cstdio>

#include "lib/settings.hpp"
#include "platform/hotkey/accelerator.hpp"

namespace zilt {

void HotkeyService::register_async(const std::string& accel, std::function<void(bool)> done) {
    const auto parsed = parse_accelerator(accel);
    if (!parsed) return done(false);
    hotkeys_.release_all();
    held_.clear();
    hotkeys_.grab_async(*parsed, on_press_, [this, accel, done = std::move(done)](bool bound) {
        if (bound) held_ = accel;
        done(bound);
    });
}

void HotkeyService::grab_with_fallback(const std::string& accel,
                                       std::function<void(std::string)> done) {
    const std::string previous = held_;
    register_async(accel, [this, accel, previous, done](bool bound) {
        if (bound) return done(accel);
        register_async(kFallbackHotkey, [this, previous, done](bool fallback_bound) {
            if (fallback_bound) return done(kFallbackHotkey);
            // Neither could be had: rather the old hotkey than none at all.
            if (!held_.empty() || previous.empty()) return done({});
            register_async(previous, [done](bool) { done({}); });
        });
    });
}

void HotkeyService::remember(const std::string& registered) {
    Settings s = load_settings(keychain_);
    s.hotkey = registered;
    (void)save_settings(keychain_, s);
}

void HotkeyService::register_at_startup(const std::string& stored,
                                        std::function<void(std::string)> done) {
    register_first_of({stored, kDefaultHotkey, kFallbackHotkey}, 0, std::move(done));
}

void HotkeyService::register_first_of(std::vector<std::string> candidates, std::size_t next,
                                      std::function<void(std::string)> done) {
    if (next == candidates.size()) {
        std::fputs("[zilt] warning: no global hotkey could be registered\n", stderr);
        if (done) done({});
        return;
    }
    const std::string accel = candidates[next];
    register_async(accel, [this, accel, candidates = std::move(candidates), next,
                           done = std::move(done)](bool bound) mutable {
        if (!bound) return register_first_of(std::move(candidates), next + 1, std::move(done));
        if (done) done(accel);
    });
}

}  // namespace zilt
