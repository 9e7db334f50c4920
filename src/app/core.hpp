#pragma once
#include <filesystem>
#include <functional>

#include "base/timer_thread.hpp"
#include "clipboard/clip_watcher.hpp"
#include "clipboard/secret_copy.hpp"
#include "lib/services.hpp"
#include "update/no_updater.hpp"
#include "update/update_service.hpp"

namespace zilt {

// What a program adds to the core beyond the platform.
struct CoreOptions {
    platform::Updater* updater = nullptr;  // none: every update operation fails, saying so
    std::filesystem::path update_log;      // empty: update messages go to standard error only
    update::UpdateLimits update_limits;
    // Times the clearing of copied secrets; none: the core's own clear thread.
    Clock* clear_clock = nullptr;
};

// The native core shared by the desktop app and the headless tools: the
// services every module builds on, the modules' own state, and every command
// registered into the one table.
class Core : public Services {
  public:
    // `on_hotkey` runs on the main thread at each press of the registered accelerator.
    Core(platform::Platform& platform, TaskRuntime& tasks, std::function<void()> on_hotkey = {},
         CoreOptions options = {});

    // Clipboard clearing has its own thread: the task runtime's workers may all
    // be waiting on a stalled relay, and a password must not outstay its delay.
    TimerThread clear_timer;
    // copy_secret's state, asked by the clipboard watcher.
    clipboard::SecretCopy secret_copy;
    // Reports what the person copies while clipboard sync is on.
    clipboard::ClipWatcher clip_watcher;

  private:
    update::NoUpdater no_updater_;

  public:
    update::UpdateLog update_log;
    update::UpdateService updates;
};

}  // namespace zilt
