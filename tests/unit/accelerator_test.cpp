#include "platform/hotkey/accelerator.hpp"

#include <gtest/gtest.h>

using zilt::parse_accelerator;

TEST(Accelerator, ParsesTheFacilityNotation) {
    struct Case {
        const char* text;
        unsigned mods;
        const char* key;
        const char* keysym;
    };
    // The key name is normalised and the keysym follows X naming: "KeyQ" gives key "Q" with keysym
    // "q", and "PageUp" gives "Page_Up". Case, long modifier names and spaces around the plus do
    // not matter.
    const Case cases[] = {
        {"Ctrl+Alt+F", zilt::kCtrl | zilt::kAlt, "F", "f"},
        {"Ctrl+Alt+Backslash", zilt::kCtrl | zilt::kAlt, "Backslash", "backslash"},
        {"Ctrl+Alt+P", zilt::kCtrl | zilt::kAlt, "P", "p"},
        {"Ctrl+Shift+Space", zilt::kCtrl | zilt::kShift, "Space", "space"},
        {"control+option+f", zilt::kCtrl | zilt::kAlt, "F", "f"},
        {"Super+F12", zilt::kSuper, "F12", "F12"},
        {"Alt+7", zilt::kAlt, "7", "7"},
        {"Ctrl + Alt + PageUp", zilt::kCtrl | zilt::kAlt, "PageUp", "Page_Up"},
        {"Ctrl+Shift+KeyQ", zilt::kCtrl | zilt::kShift, "Q", "q"},
        {"Shift+F5", zilt::kShift, "F5", "F5"},
    };
    for (const auto& c : cases) {
        const auto a = parse_accelerator(c.text);
        // An assertion, because the lines below dereference the result.
        ASSERT_TRUE(a.has_value()) << c.text;
        EXPECT_EQ(a->modifiers, c.mods) << c.text;
        EXPECT_EQ(a->key, c.key) << c.text;
        EXPECT_EQ(a->keysym, c.keysym) << c.text;
    }
}

TEST(Accelerator, RejectsTextThatIsNotAnAccelerator) {
    // Shift alone does not count as a modifier for typing keys: "Shift+F" is refused, while
    // "Shift+F5" passes in the table above.
    for (const char* text :
         {"", "+", "Ctrl+", "Ctrl++F", "Ctrl+Alt", "Hyper+F", "Ctrl+Alt+FF", "Ctrl+F0", "Ctrl+F25",
          "F+Ctrl", "Ctrl+Alt+Backslash+F", "not an accelerator", "Ctrl+é",
          // a grab without a modifier takes the key from all typing
          "F", "7", "Space", "F5", "Escape", "Backslash", "Shift+F", "Shift+KeyQ", "Shift+7",
          "Shift+Space", "Shift+Tab"}) {
        EXPECT_FALSE(parse_accelerator(text).has_value()) << '"' << text << '"';
    }
}
