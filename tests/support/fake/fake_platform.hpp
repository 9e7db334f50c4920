#pragma once
#include "platform/headless/headless_main_thread.hpp"
#include "platform/platform.hpp"
#include "support/fake/fake_devices.hpp"
#include "support/fake/fake_secret_store.hpp"
#include "support/fake/fake_shell.hpp"

namespace zilt::fake {

// The headless platform with every test knob. The secret store can be
// swapped for a real one (the Secret Service tests).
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
    headless::HeadlessMainThread main_thread;
    FakeToolRunner tools;
    FakeFrontApp front_app;
    platform::Platform platform;
};

}  // namespace zilt::fake
