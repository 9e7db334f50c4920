#pragma once
#include "platform/headless/headless_devices.hpp"
#include "platform/headless/headless_main_thread.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/headless/memory_secret_store.hpp"
#include "platform/platform.hpp"

namespace zilt::headless {

// The facilities of `set`, which holds one of each under these names; its
// own secret store unless another is given.
template <class Set>
platform::Platform platform_of(Set& set, platform::SecretStore* secrets_override) {
    return {secrets_override ? *secrets_override : set.secrets,
            set.window,
            set.tray,
            set.hotkeys,
            set.clipboard,
            set.login_item,
            set.events,
            set.main_thread,
            set.tools,
            set.front_app};
}

// Every facility in memory, for zilt-cli and zilt-bridge. The secret store
// can be swapped for a real one (both use the Secret Service by default).
struct HeadlessPlatform {
    explicit HeadlessPlatform(platform::SecretStore* secrets_override = nullptr)
        : platform(platform_of(*this, secrets_override)) {}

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
