/*
 * Checks where the popup goes and how the show and hide commands drive the window. The placement
 * function and the rounding are tested as plain arithmetic first; the command tests then use a
 * fake window whose pointer, monitor, size and errors are set beforehand, and read back its
 * position, visibility and centring count.
 */
#include "lib/popup.hpp"

#include <gmock/gmock.h>

#include "support/core_fixture.hpp"

using namespace zilt;
using platform::MonitorArea;
using platform::PixelPoint;
using platform::PixelSize;

TEST(PlacePopup, KeepsThePopupOnTheMonitorAndBelowTheTopStrip) {
    struct Case {
        const char* name;
        PixelPoint pointer;
        MonitorArea monitor;
        PixelSize popup;
        PixelPoint expected;
    };
    // The popup is centred on the pointer and ends 8 pixels above it: 1440 - 816 / 2 = 1032 and
    // 1500 - 1132 - 8 = 360. The result is then held inside the monitor, here at most 2880 - 816 -
    // 8 = 2056 across. Where the popup does not fit, the lower bound wins: on the 600-pixel-high
    // monitor the upper bound is 26, yet y is 38.
    const MonitorArea retina{0, 0, 2880, 1800, 2};
    const PixelSize big{816, 1132};
    const Case cases[] = {
        {"pointer in the top strip", {1000, 10}, retina, big, {592, 68}},
        {"pointer near the bottom right", {2800, 1700}, retina, big, {2056, 560}},
        {"pointer near the top left", {0, 0}, retina, big, {8, 68}},
        {"free placement above the pointer", {1440, 1500}, retina, big, {1032, 360}},
        {"second monitor to the right, scale 1",
         {2500, 900},
         {1920, 0, 1920, 1080, 1},
         {408, 566},
         {2296, 326}},
        {"monitor shorter than the popup: lower bound",
         {300, 500},
         {0, 0, 1280, 600, 1},
         {408, 566},
         {96, 38}},
        {"monitor narrower than the popup: lower bound",
         {200, 900},
         {100, 0, 300, 1080, 1},
         {408, 566},
         {108, 326}},
        {"half pixels are left for the mover to round",
         {1000, 700},
         {0, 0, 1920, 1080, 1.5},
         {409, 566},
         {795.5, 126}},
    };
    for (const auto& c : cases) {
        const auto at = place_popup(c.pointer, c.monitor, c.popup);
        EXPECT_DOUBLE_EQ(at.x, c.expected.x) << c.name;
        EXPECT_DOUBLE_EQ(at.y, c.expected.y) << c.name;
    }
}

TEST(PlacePopup, RoundsHalvesAwayFromZero) {
    // The ties are the point: rounding to even would turn 2.5 into 2, and adding a half before
    // flooring would turn -2.5 into -2.
    const std::pair<double, std::int64_t> cases[] = {
        {0.5, 1}, {1.5, 2}, {2.5, 3}, {-0.5, -1}, {-2.5, -3}, {2.49, 2}, {-2.51, -3}, {7.0, 7},
    };
    for (const auto& [v, r] : cases) EXPECT_EQ(round_half_away(v), r) << v;
}

class ShowPopup : public zilt::test::CoreFixture {
  protected:
    // Also called directly by the centring test to restore pointer and monitor between its rounds.
    void SetUp() override {
        fakes.window.monitor = MonitorArea{0, 0, 2880, 1800, 2};
        fakes.window.pointer = PixelPoint{1000, 10};
    }
};

TEST_F(ShowPopup, PlacesUnderThePointerShowsAndFocuses) {
    EXPECT_EQ(ok("show_popup"), nullptr);
    EXPECT_TRUE(fakes.window.visible);
    EXPECT_EQ(fakes.window.position, std::pair(592, 68));
    EXPECT_EQ(fakes.window.centered, 0);
}

TEST_F(ShowPopup, OddSizedPopupIsMovedToTheRoundedPosition) {
    fakes.window.size = PixelSize{817, 1132};  // x = 1000 - 408.5 = 591.5
    ok("show_popup");
    EXPECT_EQ(fakes.window.position, std::pair(592, 68));
}

TEST_F(ShowPopup, UnreadableSizeCountsAsZero) {
    fakes.window.size.reset();
    fakes.window.pointer = PixelPoint{1000, 900};
    ok("show_popup");
    // With a size of zero nothing is subtracted but the gap: x stays 1000 and y is 900 - 8 = 892.
    EXPECT_EQ(fakes.window.position, std::pair(1000, 892));
}

TEST_F(ShowPopup, UnreadablePointerOrMonitorCentres) {
    for (int missing = 0; missing < 2; ++missing) {
        // Round two needs the pointer that round one removed. The old position is cleared as well,
        // so a leftover one cannot hide that the window was centred and not moved. The centring
        // count carries over between rounds, so its increase is what gets checked.
        SetUp();
        fakes.window.position.reset();
        (missing == 0 ? (void)fakes.window.pointer.reset() : (void)fakes.window.monitor.reset());
        const int centred = fakes.window.centered;
        ok("show_popup");
        EXPECT_EQ(fakes.window.centered, centred + 1) << missing;
        EXPECT_FALSE(fakes.window.position) << missing;
        EXPECT_TRUE(fakes.window.visible);
    }
}

TEST_F(ShowPopup, FailuresBecomeOtherErrors) {
    struct Case {
        const char* name;
        std::function<void(fake::FakeWindow&)> arrange;
        const char* message;
        bool visible;
    };
    const Case cases[] = {
        {"missing window", [](fake::FakeWindow& w) { w.present = false; }, "main window missing",
         false},
        {"show fails", [](fake::FakeWindow& w) { w.show_error = "cannot map window"; },
         "cannot map window", false},
        {"focus fails", [](fake::FakeWindow& w) { w.focus_error = "focus refused"; },
         "focus refused", true},
    };
    for (const auto& c : cases) {
        fake::FakeWindow fresh;
        // Replacing the whole fake drops the error set by the row before.
        fakes.window = fresh;
        c.arrange(fakes.window);
        EXPECT_EQ(failed("show_popup"), (ordered_json{{"kind", "other"}, {"message", c.message}}))
            << c.name;
        // Focus comes after showing, so a refused focus reports an error but leaves the popup on
        // screen.
        EXPECT_EQ(fakes.window.visible, c.visible) << c.name;
    }
}

TEST_F(ShowPopup, HideNeverFails) {
    ok("show_popup");
    EXPECT_EQ(ok("hide_popup"), nullptr);
    EXPECT_FALSE(fakes.window.visible);
    // Hiding succeeds even with no window to hide, unlike showing, which reports the missing
    // window.
    fakes.window.present = false;
    EXPECT_EQ(ok("hide_popup"), nullptr);
}
