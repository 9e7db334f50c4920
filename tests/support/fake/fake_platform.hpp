#pragma once
#include "platform/headless/headless_platform.hpp"
#include "support/fake/fake_devices.hpp"
#include "support/fake/fake_secret_store.hpp"
#include "support/fake/fake_shell.hpp"

namespace zilt::fake {

// The headless platform with every test knob. The secret store can be
// swapped for a real one (the Secret Service tests).
struct FakePlatform {
    explicit FakePlatform(platform::SecretStore* secrets_override = nullptr)
        : platform(headless::platform_of(*this, secrets_override)) {}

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
