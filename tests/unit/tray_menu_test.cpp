/*
 * Checks the tray menu's fixed entries and what a click on the icon or on an item does to the
 * window, the emitted events and the two callbacks. Item ids go straight into the tray functions,
 * with the fakes recording the effects, so no real menu is needed.
 */
#include "tray/tray_menu.hpp"

#include <gmock/gmock.h>

#include "support/core_fixture.hpp"

using namespace zilt;
using platform::MenuEntry;

TEST(TrayMenu, EightEntriesInOrderWithTheirTexts) {
    struct Row {
        MenuEntry::Kind kind;
        const char* id;
        const char* text;
        bool enabled;
    };
    const auto I = MenuEntry::Kind::item;
    const auto S = MenuEntry::Kind::separator;
    const Row expected[] = {
        {I, "status", "Not paired", false},
        {S, "", "", true},
        {I, "get", "Get a password\xE2\x80\xA6", true},
        {I, "settings", "Settings\xE2\x80\xA6", true},
        {I, "lock", "Lock", true},
        {S, "", "", true},
        {I, "update", "Check for updates", true},
        {I, "quit", "Quit Zilt", true},
    };
    const auto& entries = tray::menu_entries();
    // The loop below indexes the expected rows by the real menu's size, so a longer menu must stop
    // the test here.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].kind, expected[i].kind) << i;
        EXPECT_EQ(entries[i].id, expected[i].id) << i;
        EXPECT_EQ(entries[i].text, expected[i].text) << i;
        // The enabled value in the separator rows is only filler; it is compared for items alone.
        if (entries[i].kind == I) {
            EXPECT_EQ(entries[i].enabled, expected[i].enabled) << i;
        }
    }
}

class TrayActions : public zilt::test::CoreFixture {
  protected:
    int quits = 0;
    int update_clicks = 0;
    tray::Actions actions{[this] { ++quits; }, [this] { ++update_clicks; }};
    std::vector<std::pair<std::string, nlohmann::json>> events() { return fakes.events.emitted(); }
    using Events = std::vector<std::pair<std::string, nlohmann::json>>;
};

TEST_F(TrayActions, ShowingItemsAndClickShowThenNameTheirView) {
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { tray::on_click(core.platform); }, "home"},
        {[&] { tray::on_item(core.platform, actions, "get"); }, "get"},
        {[&] { tray::on_item(core.platform, actions, "settings"); }, "settings"},
    };
    for (const auto& [act, view] : cases) {
        // Hiding the window and forgetting its position makes each case prove that it showed and
        // placed the popup itself.
        fakes.window.visible = false;
        fakes.window.position.reset();
        // Events pile up over the three cases, so each one is checked as one more than before: 0
        // to 1, 1 to 2, 2 to 3.
        const auto before = events().size();
        act();
        EXPECT_TRUE(fakes.window.visible) << view;
        EXPECT_TRUE(fakes.window.position) << view;
        ASSERT_EQ(events().size(), before + 1) << view;
        EXPECT_EQ(events().back(), (Events::value_type{"zilt://view", view}));
    }
}

TEST_F(TrayActions, ViewIsAnnouncedEvenWhenShowingFails) {
    // With no window to show, the event must still go out.
    fakes.window.present = false;
    tray::on_item(core.platform, actions, "settings");
    EXPECT_EQ(events(), (Events{{"zilt://view", "settings"}}));
}

TEST_F(TrayActions, LockAnnouncesThenHides) {
    fakes.window.visible = true;
    // The sink runs while the event is being emitted, so it sees the window as it was at that
    // moment; checking afterwards could not reveal the order.
    fakes.events.set_sink([&](const std::string& name, const nlohmann::json&) {
        EXPECT_EQ(name, "zilt://lock");
        EXPECT_TRUE(fakes.window.visible) << "the UI hears of the lock before the popup hides";
    });
    tray::on_item(core.platform, actions, "lock");
    EXPECT_FALSE(fakes.window.visible);
    EXPECT_EQ(events(), (Events{{"zilt://lock", nullptr}}));
}

TEST_F(TrayActions, QuitUpdateAndUnknownIds) {
    tray::on_item(core.platform, actions, "quit");
    tray::on_item(core.platform, actions, "update");
    tray::on_item(core.platform, actions, "status");
    // Ids are matched by case, so this one counts as unknown and the quit count stays at 1.
    tray::on_item(core.platform, actions, "QUIT");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(update_clicks, 1);
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(fakes.window.visible);
}
