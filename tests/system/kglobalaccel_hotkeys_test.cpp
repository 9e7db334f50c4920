// The hotkey through KDE's global shortcut service, a small stand-in of it
// on a private bus: the key bound and heard, a key held elsewhere refused,
// presses for other actions ignored, no service at all passed over, and a
// slow or silent service waited for without holding the main thread.
#include "platform/hotkey/kglobalaccel/kglobalaccel_hotkeys.hpp"

#include <gmock/gmock.h>

#include "system/hotkey_main_thread.hpp"
#include "system/portal_stage.hpp"

using namespace zilt;
using namespace zilt::test;
using namespace std::chrono_literals;
namespace kga = zilt::kglobalaccel;
namespace fs = std::filesystem;

namespace {

const Accelerator kCtrlAltF{kCtrl | kAlt, "F", "f"};
const Accelerator kCtrlAltBackslash{kCtrl | kAlt, "Backslash", "backslash"};

TEST(QtKeyCodes, RoundTripTheAcceleratorsOffered) {
    for (const char* text : {"Ctrl+Alt+F", "Ctrl+Alt+Backslash", "Ctrl+Alt+P", "Ctrl+Shift+Space",
                             "Super+F12", "Ctrl+Alt+7"}) {
        const auto accel = parse_accelerator(text);
        ASSERT_TRUE(accel) << text;
        const auto code = kga::qt_key_code(*accel);
        ASSERT_TRUE(code) << text;
        EXPECT_EQ(kga::qt_key_text(*code), text);
    }
    EXPECT_EQ(*kga::qt_key_code(kCtrlAltF), 0x04000000 | 0x08000000 | 'F');
}

class HotkeyKde : public ::testing::Test {
  protected:
    static fs::path scratch() {
        char tmpl[] = "/tmp/zilt-kde.XXXXXX";
        return mkdtemp(tmpl);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }
    void start(std::vector<std::string> taken = {}) {
        std::vector<std::string> argv{"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                                      "/usr/bin/python3", ZILT_KGLOBALACCEL_FAKE_PATH};
        argv.insert(argv.end(), taken.begin(), taken.end());
        service_.emplace(argv);
        ASSERT_EQ(service_->line(), "ready");
    }
    kga::KGlobalAccelHotkeys source(std::chrono::milliseconds limit = 3s) {
        return kga::KGlobalAccelHotkeys(main_, {.component = "com.vudiririzere.desktop",
                                                .component_name = "Zilt Security",
                                                .answer_limit = limit,
                                                .bus_address = bus_.address()});
    }
    void press(const std::string& component, const std::string& action) {
        ASSERT_TRUE(bus_.call("org.kde.kglobalaccel", "/control", "org.zilt.test.KdeControl",
                              "Press", g_variant_new("(ss)", component.c_str(), action.c_str())));
    }
    // Presses that reach the main thread within `limit`.
    int presses_within(std::chrono::milliseconds limit) {
        main_.run_until([] { return false; }, limit);
        return presses_;
    }

    fs::path scratch_ = scratch();
    PrivateBus bus_;
    HotkeyMainThread main_;
    std::optional<ChildProcess> service_;
    int presses_ = 0;
};

TEST_F(HotkeyKde, BindsAndHearsOnlyItsOwnAction) {
    start();
    auto kde = source();
    ASSERT_TRUE(main_.probed(kde)) << kde.fault();
    ASSERT_TRUE(main_.grabbed(kde, kCtrlAltF, [this] { ++presses_; })) << kde.fault();
    EXPECT_EQ(kde.status().trigger, "Ctrl+Alt+F");
    press("com.vudiririzere.desktop", "show");
    EXPECT_EQ(presses_within(1s), 1);
    press("com.vudiririzere.desktop", "another-action");
    press("org.other.app", "show");
    EXPECT_EQ(presses_within(500ms), 1) << "only our component's own action is a press";
    kde.release_all();
    press("com.vudiririzere.desktop", "show");
    EXPECT_EQ(presses_within(500ms), 1);
}

TEST_F(HotkeyKde, AServiceThatRestartsIsBoundAgain) {
    start();
    auto kde = source();
    ASSERT_TRUE(main_.grabbed(kde, kCtrlAltF, [this] { ++presses_; })) << kde.fault();
    presses_within(200ms);

    service_.reset();
    ASSERT_TRUE(main_.settle([&] { return !kde.status().unavailable.empty(); }))
        << "a dead hotkey is said so";

    start();
    ASSERT_TRUE(main_.settle([&] { return kde.status().unavailable.empty(); }))
        << kde.status().unavailable;
    EXPECT_EQ(kde.status().trigger, "Ctrl+Alt+F");
    press("com.vudiririzere.desktop", "show");
    EXPECT_EQ(presses_within(1s), 1) << "the new service's presses reach us";
}

TEST_F(HotkeyKde, AKeyHeldElsewhereIsRefusedWithoutFault) {
    start({std::to_string(*kga::qt_key_code(kCtrlAltF))});
    auto kde = source();
    EXPECT_FALSE(main_.grabbed(kde, kCtrlAltF, [] {}));
    EXPECT_EQ(kde.fault(), "") << "the service works; only the key is taken";
    EXPECT_TRUE(main_.grabbed(kde, kCtrlAltBackslash, [] {})) << kde.fault();
}

TEST_F(HotkeyKde, ABindWaitsWithoutHoldingTheMainThread) {
    struct Row {
        const char* answer;
        std::chrono::milliseconds limit;
        bool bound;
        const char* fault;
    };
    // Slow: three calls 400 ms late each. Silent: doRegister is never answered.
    for (const Row& row :
         {Row{"--slow=400", 3s, true, ""}, Row{"--silent", 1s, false, "doRegister"}}) {
        SCOPED_TRACE(row.answer);
        start({row.answer});
        auto kde = source(row.limit);
        ASSERT_TRUE(main_.probed(kde)) << kde.fault();
        const auto bound = main_.answered_freely([&](auto done) {
            kde.grab_async(
                kCtrlAltF, [this] { ++presses_; }, done);
        });
        ASSERT_TRUE(bound.value.has_value());
        EXPECT_GT(bound.took, 900ms) << "the answer took its time";
        EXPECT_EQ(*bound.value, row.bound);
        EXPECT_THAT(kde.fault(), testing::HasSubstr(row.fault));
        if (row.bound) {
            press("com.vudiririzere.desktop", "show");
            EXPECT_EQ(presses_within(1s), 1) << "bound late, and heard";
        }
        service_.reset();
    }
}

TEST_F(HotkeyKde, NoServiceMeansNotAvailable) {
    auto kde = source();
    EXPECT_FALSE(main_.probed(kde));
    EXPECT_THAT(kde.fault(), testing::HasSubstr("no KDE global shortcut service"));
}

}  // namespace
