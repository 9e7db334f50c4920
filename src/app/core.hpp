#pragma once
#include <functional>

#include "clipboard/secret_copy.hpp"
#include "lib/services.hpp"

namespace zilt {

// The native core shared by the desktop app and the headless tools: the
// services every module builds on, the modules' own state, and every command
// registered into the one table.
class Core : public Services {
public:
    // `on_hotkey` runs on the main thread at each press of the registered accelerator.
    Core(platform::Platform& platform, TaskRuntime& tasks, std::function<void()> on_hotkey = {});

    // copy_secret's state, read by the clipboard watcher.
    clipboard::SecretCopy secret_copy;
};

}  // namespace zilt
