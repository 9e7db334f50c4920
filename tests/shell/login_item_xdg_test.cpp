#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/xdg/login_item_xdg.hpp"

using namespace zilt::xdg;
namespace fs = std::filesystem;

TEST(XdgLoginItem, ExecQuotingFollowsTheDesktopEntryRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/zilt-desktop", "/usr/bin/zilt-desktop"},
        {"/opt/Zilt Security/zilt-desktop", "\"/opt/Zilt Security/zilt-desktop\""},
        {"/home/a$b/zilt", "\"/home/a\\\\$b/zilt\""},
        {"/home/a\"b/zilt", "\"/home/a\\\\\"b/zilt\""},
        {"/home/a\\b/zilt", "\"/home/a\\\\\\\\b/zilt\""},
        {"/home/100%/zilt", "/home/100%%/zilt"},
    };
    for (const auto& [program, exec] : cases) EXPECT_EQ(desktop_exec_quote(program), exec) << program;
}

TEST(XdgLoginItem, EnableWritesTheEntryAndDisableRemovesIt) {
    const fs::path dir = fs::temp_directory_path() / ("zilt-autostart-" + std::to_string(::getpid())) / "autostart";
    fs::remove_all(dir.parent_path());
    XdgLoginItem item(dir, "/opt/zilt/zilt-desktop");

    ASSERT_TRUE(item.set_enabled(true).ok());
    std::ifstream in(item.entry_path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(item.entry_path().filename(), "com.vudiririzere.desktop.desktop");
    EXPECT_THAT(text.str(), testing::StartsWith("[Desktop Entry]\nType=Application\nName=Zilt Security\n"));
    EXPECT_THAT(text.str(), testing::HasSubstr("\nExec=/opt/zilt/zilt-desktop\n"));
    EXPECT_FALSE(fs::exists(item.entry_path().string() + ".partial"));

    ASSERT_TRUE(item.set_enabled(true).ok()) << "applied at every start";
    ASSERT_TRUE(item.set_enabled(false).ok());
    EXPECT_FALSE(fs::exists(item.entry_path()));
    EXPECT_TRUE(item.set_enabled(false).ok()) << "already absent is fine";

    // A folder that cannot be created is reported, not thrown.
    std::ofstream(dir.parent_path() / "blocker") << "file";
    XdgLoginItem blocked(dir.parent_path() / "blocker" / "autostart", "/x");
    EXPECT_FALSE(blocked.set_enabled(true).ok());
    fs::remove_all(dir.parent_path());
}
