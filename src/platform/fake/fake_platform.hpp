#pragma once
#include "platform/fake/fake_devices.hpp"
#include "platform/fake/fake_main_thread.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "platform/fake/fake_shell.hpp"
#include "platform/platform.hpp"

namespace zilt::fake {

// Every facility faked. The secret store can be swapped for a real one
// (the headless tools use the Secret Service).
struct FakePlatform {
    explicit FakePlatform(platform::SecretStore* secrets_override = nullptr)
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

    FakeSecretStore secrets;
    FakeWindow window;
    FakeTray tray;
    FakeHotkeys hotkeys;
    FakeClipboard clipboard;
    FakeLoginItem login_item;
    FakeEventEmitter events;
    FakeMainThread main_thread;
    FakeToolRunner tools;
    FakeFrontApp front_app;
    platform::Platform platform;
};

}  // namespace zilt::fake
