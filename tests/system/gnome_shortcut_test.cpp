// The GNOME keyboard shortcut, written into the test session's own dconf
// with gnome-settings-daemon's schemas: appended, never duplicated, and a
// list that is not a list of paths refused untouched.
#include "platform/hotkey/gnome/gnome_shortcut.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>

#include "testing/run_process.hpp"
#include "testing/skip_or_fail.hpp"

using namespace zilt;
namespace gs = zilt::gsettings;

namespace {

const Accelerator kCtrlAltF{kCtrl | kAlt, "F", "f"};
const std::string kCommand = "/opt/zilt desktop/zilt-desktop --show";
// Occupies custom0, so the program's own entry is expected at custom1.
const std::string kTheirs = std::string(gs::kCustomKeybindingsDir) + "custom0/";

// The array ends with a null pointer and belongs to the caller, so the strings are copied out
// before it is freed.
std::vector<std::string> listed() {
    GSettings* s = g_settings_new(gs::kMediaKeysSchema);
    gchar** v = g_settings_get_strv(s, "custom-keybindings");
    std::vector<std::string> out;
    for (gchar** p = v; *p; ++p) out.emplace_back(*p);
    g_strfreev(v);
    g_object_unref(s);
    return out;
}

void set_list(const std::vector<std::string>& paths) {
    GSettings* s = g_settings_new(gs::kMediaKeysSchema);
    // Holds borrowed pointers into paths, closed by the null that g_settings_set_strv needs to
    // find the end.
    std::vector<const char*> v;
    for (const auto& p : paths) v.push_back(p.c_str());
    v.push_back(nullptr);
    g_settings_set_strv(s, "custom-keybindings", v.data());
    // Writes are queued; this waits until the backend has them, so code that reads through another
    // GSettings object or process sees the new list.
    g_settings_sync();
    g_object_unref(s);
}

// The schema has no fixed path, so each shortcut is the same schema opened at its own path. The
// string from GSettings is copied before it is freed.
std::string entry_key(const std::string& path, const char* key) {
    GSettings* s = g_settings_new_with_path(gs::kCustomKeybindingSchema, path.c_str());
    char* v = g_settings_get_string(s, key);
    std::string out = v;
    g_free(v);
    g_object_unref(s);
    return out;
}

class GnomeShortcut : public ::testing::Test {
  protected:
    void SetUp() override {
        // The schema is looked up first because g_settings_new ends the whole process when a
        // schema is not installed. TRUE makes the search include parent sources.
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema =
            source ? g_settings_schema_source_lookup(source, gs::kMediaKeysSchema, TRUE) : nullptr;
        if (!schema) ZILT_SKIP_OR_FAIL("needs gnome-settings-daemon-common (scripts/setup.sh)");
        g_settings_schema_unref(schema);
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            ZILT_SKIP_OR_FAIL("needs a private session bus with dconf (scripts/with-session.sh)");
        // dconf's writer, started by the bus, keeps its data in this session's folders. Set here,
        // not for the whole session: with every service the bus starts moved there, Firefox in the
        // person test never loaded its page.
        ASSERT_EQ(
            zilt::test::run_process({"dbus-update-activation-environment", "HOME", "XDG_DATA_HOME",
                                     "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
                .status,
            0);
        // The person's own shortcut, there before us.
        GSettings* theirs = g_settings_new_with_path(gs::kCustomKeybindingSchema, kTheirs.c_str());
        g_settings_set_string(theirs, "name", "Terminal");
        g_settings_set_string(theirs, "command", "gnome-terminal");
        g_settings_set_string(theirs, "binding", "<Super>t");
        g_object_unref(theirs);
        // Makes the entry count as a shortcut, and its sync also completes the three writes above.
        set_list({kTheirs});
    }
    // Only the list is emptied. Values stored under the custom paths stay in dconf, but no list
    // entry leads to them.
    void TearDown() override { set_list({}); }
};

TEST_F(GnomeShortcut, IsAppendedOnceBesideThePersonsOwn) {
    // Two answers in one result: it tests true when the call succeeded, and value() tells whether
    // a new entry was appended. Here both must hold.
    const auto first = gs::add_gnome_shortcut(kCtrlAltF, "Zilt Security", kCommand);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first.value());
    const auto ours = std::string(gs::kCustomKeybindingsDir) + "custom1/";
    EXPECT_EQ(listed(), (std::vector<std::string>{kTheirs, ours}));
    EXPECT_EQ(entry_key(ours, "command"), kCommand);
    EXPECT_EQ(entry_key(ours, "binding"), "<Control><Alt>f");
    EXPECT_EQ(entry_key(ours, "name"), "Zilt Security");
    EXPECT_EQ(entry_key(kTheirs, "command"), "gnome-terminal") << "their entry is untouched";

    // A second press finds ours and only sets its key.
    const Accelerator ctrl_alt_p{kCtrl | kAlt, "P", "p"};
    // Same name and command with another key: the call succeeds, value() is false, the list keeps
    // its two paths, and the binding moves from f to p.
    const auto second = gs::add_gnome_shortcut(ctrl_alt_p, "Zilt Security", kCommand);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second.value());
    EXPECT_EQ(listed(), (std::vector<std::string>{kTheirs, ours}));
    EXPECT_EQ(entry_key(ours, "binding"), "<Control><Alt>p");
}

TEST_F(GnomeShortcut, AListOfSomethingElseIsRefusedUntouched) {
    // GSettings paths must start and end with a slash and contain no double slash. The first list
    // hides a bad item behind a good one, the second has "//", and the third lacks the final
    // slash.
    for (const std::vector<std::string>& list : {std::vector<std::string>{kTheirs, "not-a-path"},
                                                 std::vector<std::string>{"/org/gnome//custom9/"},
                                                 std::vector<std::string>{"/org/gnome/custom9"}}) {
        set_list(list);
        const auto added = gs::add_gnome_shortcut(kCtrlAltF, "Zilt Security", kCommand);
        // The bad item is the last one in each list, so back() names it in the failure message.
        ASSERT_FALSE(added) << list.back();
        EXPECT_THAT(added.error(), testing::HasSubstr("not a settings path"));
        // The refusal must come before any write: even the list with one valid path has to read
        // back exactly as it was set.
        EXPECT_EQ(listed(), list);
    }
}

}  // namespace
