#pragma once
#include "platform/headless/headless_devices.hpp"
#include "platform/headless/headless_main_thread.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/headless/memory_secret_store.hpp"
#include "platform/platform.hpp"

namespace zilt::headless {

// Every facility in memory, for zilt-cli and zilt-bridge. The secret store
// can be swapped for a real one (both use the Secret Service by default).
struct HeadlessPlatform {
    explicit HeadlessPlatform(platform::SecretStore* secrets_override = nullptr)
        : platform{secrets_override ? *secrets_override : secrets,
                   window,
                   tray,
                   hotkeys,
                   clipboard,
                   login_item,
                   events,
                   main_thread,
                   tools,
                   front_app} {}

    MemorySecretStore secrets;
    HeadlessWindow window;
    HeadlessTray tray;
    HeadlessHotkeys hotkeys;
    HeadlessClipboard clipboard;
    HeadlessLoginItem login_item;
    HeadlessEventEmitter events;
    HeadlessMainThread main_thread;
    HeadlessToolRunner tools;
    HeadlessFrontApp front_app;
    platform::Platform platform;
};

}  // namespace zilt::headless
