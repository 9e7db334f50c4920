#include "platform/login_item/xdg/login_item_xdg.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    for (const auto& [program, exec] : cases)
        EXPECT_EQ(desktop_exec_quote(program), exec) << program;
}

TEST(XdgLoginItem, EnableWritesTheEntryAndDisableRemovesIt) {
    const fs::path dir =
        fs::temp_directory_path() / ("zilt-autostart-" + std::to_string(::getpid())) / "autostart";
    fs::remove_all(dir.parent_path());
    const auto passes = [](const fs::path&) { return std::optional<std::string>(); };
    XdgLoginItem item(dir, "/opt/zilt/zilt-desktop", passes);

    ASSERT_TRUE(item.set_enabled(true).ok());
    std::ifstream in(item.entry_path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(item.entry_path().filename(), "com.vudiririzere.desktop.desktop");
    EXPECT_THAT(text.str(),
                testing::StartsWith("[Desktop Entry]\nType=Application\nName=Zilt Security\n"));
    EXPECT_THAT(text.str(), testing::HasSubstr("\nExec=/opt/zilt/zilt-desktop\n"));
    EXPECT_FALSE(fs::exists(item.entry_path().string() + ".partial"));

    ASSERT_TRUE(item.set_enabled(true).ok()) << "applied at every start";
    ASSERT_TRUE(item.set_enabled(false).ok());
    EXPECT_FALSE(fs::exists(item.entry_path()));
    EXPECT_TRUE(item.set_enabled(false).ok()) << "already absent is fine";

    // A folder that cannot be created is reported, not thrown.
    std::ofstream(dir.parent_path() / "blocker") << "file";
    XdgLoginItem blocked(dir.parent_path() / "blocker" / "autostart", "/x", passes);
    EXPECT_FALSE(blocked.set_enabled(true).ok());
    fs::remove_all(dir.parent_path());
}

TEST(XdgLoginItem, LineBreaksAndDeletedMarksNeverReachTheEntry) {
    const std::pair<const char*, const char*> quoting[] = {
        {"/opt/a\nb/zilt", "\"/opt/a\\nb/zilt\""},
        {"/opt/a\rb/zilt", "\"/opt/a\\rb/zilt\""},
    };
    for (const auto& [program, exec] : quoting)
        EXPECT_EQ(desktop_exec_quote(program), exec) << program;
    const std::string entry = autostart_entry("/opt/a\n[Desktop Entry]\nExec=evil\r/zilt");
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 8) << entry;
    EXPECT_EQ(entry.find('\r'), std::string::npos);

    const std::pair<const char*, const char*> links[] = {
        {"/opt/zilt/zilt-desktop", "/opt/zilt/zilt-desktop"},
        {"/opt/zilt/zilt-desktop (deleted)", "/opt/zilt/zilt-desktop"},
        {"/opt/zilt (deleted)/zilt-desktop", "/opt/zilt (deleted)/zilt-desktop"},
    };
    for (const auto& [link, path] : links) EXPECT_EQ(program_path_from_link(link), path) << link;
}

// Only a program nobody else can replace is started at every sign-in.
TEST(XdgLoginItem, WritesNoEntryForAProgramOthersCouldReplace) {
    const fs::path root =
        fs::temp_directory_path() / ("zilt-autostart-check-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto program_in = [&](const char* folder, fs::perms folder_mode,
                          fs::perms file_mode = fs::perms(0755)) {
        const fs::path dir = root / folder;
        fs::create_directories(dir);
        fs::permissions(dir, folder_mode);
        const fs::path file = dir / "zilt-desktop";
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, file_mode);
        return file;
    };
    struct Case {
        const char* name;
        fs::path program;
        std::string blamed;  // the path the refusal names
    };
    const std::vector<Case> cases = {
        {"folder anyone can write", program_in("open", fs::perms(0777)), (root / "open").string()},
        {"folder the group can write", program_in("group", fs::perms(0775)),
         (root / "group").string()},
        {"program anyone can write", program_in("file", fs::perms(0755), fs::perms(0757)),
         (root / "file" / "zilt-desktop").string()},
        {"tidy folder inside /tmp", program_in("tidy", fs::perms(0755)),
         fs::temp_directory_path().string()},
        {"no such program", root / "missing" / "zilt-desktop",
         (root / "missing" / "zilt-desktop").string()},
        {"relative path", "zilt-desktop", "zilt-desktop"},
    };
    for (const auto& c : cases) {
        const auto why = unsafe_to_autostart(c.program);
        ASSERT_TRUE(why.has_value()) << c.name;
        EXPECT_TRUE(why->starts_with(c.blamed + " ") ||
                    why->starts_with("cannot check " + c.blamed + ":"))
            << c.name << ": " << *why;
    }
    if (fs::exists("/usr/bin/true")) {
        EXPECT_EQ(unsafe_to_autostart("/usr/bin/true"), std::nullopt);
    }

    // Refused: nothing written, and the reason comes back for the log.
    const fs::path dir = root / "autostart";
    XdgLoginItem item(dir, (root / "open" / "zilt-desktop").string());
    const auto status = item.set_enabled(true);
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error(), testing::HasSubstr("can be written by other users"));
    EXPECT_FALSE(fs::exists(item.entry_path()));
    fs::remove_all(root);
}
