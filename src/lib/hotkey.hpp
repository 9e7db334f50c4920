#pragma once
#include <functional>
#include <string>
#include <vector>

#include "lib/secure_storage.hpp"
#include "platform/hotkey/hotkeys.hpp"

namespace zilt {

inline constexpr const char* kDefaultHotkey = "Ctrl+Alt+F";
inline constexpr const char* kFallbackHotkey = "Ctrl+Alt+Backslash";

// Which global accelerator is registered and how a new one replaces the old.
class HotkeyService {
  public:
    HotkeyService(platform::Hotkeys& hotkeys, Keychain& keychain, std::function<void()> on_press)
        : hotkeys_(hotkeys), keychain_(keychain), on_press_(std::move(on_press)) {}

    // Main thread: registers `accel` or the fallback and hands `done` which,
    // on the main thread, without waiting meanwhile (a desktop may ask the
    // person first). Empty when neither works, and then the hotkey held
    // before is grabbed again.
    void grab_with_fallback(const std::string& accel, std::function<void(std::string)> done);
    // Keychain work, kept off the main thread: stores what was registered in
    // the settings; a failure to store is ignored, the grab stands.
    void remember(const std::string& registered);
    // Start-up: the stored hotkey, then the two defaults; the settings stay
    // untouched. Main thread, without waiting meanwhile (a shortcut service may
    // take its time, or never answer): `done` gets the registered accelerator,
    // or empty after the warning line.
    void register_at_startup(const std::string& stored, std::function<void(std::string)> done = {});

  private:
    void register_first_of(std::vector<std::string> candidates, std::size_t next,
                           std::function<void(std::string)> done);
    void register_async(const std::string& accel, std::function<void(bool)> done);

    platform::Hotkeys& hotkeys_;
    Keychain& keychain_;
    std::function<void()> on_press_;
    std::string held_;  // the accelerator grabbed now; empty when none
};

}  // namespace zilt
