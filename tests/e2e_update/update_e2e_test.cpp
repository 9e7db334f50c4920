// The real thing: release 1.0.0 built by `make dist` and unpacked into a
// temporary home, a loopback feed offering 1.0.1 built and signed the same
// way, the program driven through its tray menu as a panel sees it (D-Bus),
// under Xvfb with the real Secret Service.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/base64.hpp"
#include "sni_watcher.hpp"
#include "support/minisign_keys.hpp"
#include "support/process.hpp"
#include "support/stub_http.hpp"
#include "support/tar_builder.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zilt::test;

namespace {

const fs::path kSource = ZILT_SOURCE_DIR;
const fs::path kBuild = ZILT_BUILD_DIR;

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return cond();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The installed program running with its own home folder; standard error in a file.
class InstalledApp {
  public:
    InstalledApp(const fs::path& home, const fs::path& program) : err_(home / "stderr.txt") {
        pid_ = ::fork();
        if (pid_ == 0) {
            FILE* err = std::fopen(err_.c_str(), "w");
            if (err) ::dup2(::fileno(err), 2);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~InstalledApp() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool running() {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    std::string err() const { return read_file(err_); }

  private:
    fs::path err_;
    pid_t pid_ = -1;
};

class UpdateEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        feed = new StubHttp;
        keys = new MinisignKeys;
        dist = fs::temp_directory_path() / ("zilt-e2e-dist-" + std::to_string(::getpid()));
        fs::create_directories(dist);
        const auto start = std::chrono::steady_clock::now();
        for (const char* version : {"1.0.0", "1.0.1"}) {
            const auto built = run_process(
                {(kSource / "scripts/dist.sh").string()},
                {std::string("VERSION=") + version, "UPDATE_PUBKEY=" + keys->configured_key(),
                 "UPDATE_ENDPOINT=" + feed->url() + "/desktop/{{target}}/latest.json",
                 "RELAY_URL=http://127.0.0.1:9", "BUILD_TYPE=RelWithDebInfo",
                 "DIST_BUILD=" + release_build().string(), "DIST_DIR=" + dist.string(),
                 "CMAKE_BUILD_PARALLEL_LEVEL=2"});
            if (built.status != 0) {
                build_error =
                    std::string("make dist ") + version + " failed: " + built.err + built.out;
                return;
            }
        }
        std::fprintf(stderr, "[e2e] two releases built in %lld s\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
    }
    static void TearDownTestSuite() {
        delete feed;
        delete keys;
        if (!dist.empty()) fs::remove_all(dist);
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/with-session.sh)";
        ASSERT_TRUE(build_error.empty()) << build_error;
        home = fs::temp_directory_path() / ("zilt-e2e-home-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home / ".local/opt");
        const auto unpacked = run_process(
            {"tar", "-xzf", archive("1.0.0").string(), "-C", (home / ".local/opt").string()});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    }
    void TearDown() override { fs::remove_all(home); }

    // Beside the build folder and with its build type, so that ccache hands
    // the release builds every object but the one that holds the version.
    static fs::path release_build() {
        return kBuild.parent_path() / (kBuild.filename().string() + "-e2e-dist");
    }
    static fs::path archive(const std::string& version) {
        return dist / ("zilt-desktop-" + version + "-linux-" + machine() + ".tar.gz");
    }
    static std::string machine() {
        auto r = run_process({"uname", "-m"});
        return r.out.substr(0, r.out.find('\n'));
    }
    // The feed's manifest for 1.0.1, signed by the release script itself.
    static std::string signed_manifest() {
        const fs::path copy = dist / "feed" / archive("1.0.1").filename();
        fs::create_directories(copy.parent_path());
        fs::copy_file(archive("1.0.1"), copy, fs::copy_options::overwrite_existing);
        const auto signed_ =
            run_process({(kSource / "scripts/sign-release.sh").string(), "-s",
                         keys->secret_key().string(), "-u", feed->url(), copy.string()});
        EXPECT_EQ(signed_.status, 0) << signed_.err;
        return read_file(copy.parent_path() / "latest.json");
    }
    fs::path install_dir() const { return home / ".local/opt/zilt-desktop"; }
    std::string update_log() const {
        return read_file(home / ".local/state/com.vudiririzere.desktop/update.log");
    }
    std::string installed_version() const { return read_file(install_dir() / "release.json"); }

    static bool menu_has(SniWatcher& watcher, const std::string& label, bool enabled = true) {
        for (const auto& item : watcher.menu())
            if (item.label == label && item.enabled == enabled) return true;
        return false;
    }

    static inline StubHttp* feed = nullptr;
    static inline MinisignKeys* keys = nullptr;
    static inline fs::path dist;
    static inline std::string build_error;
    fs::path home;
};

TEST_F(UpdateEndToEnd, ChecksDownloadsAndRestartsIntoTheNewRelease) {
    const std::string new_archive = read_file(archive("1.0.1"));
    feed->script({{200, signed_manifest()}, {200, new_archive}});
    SniWatcher watcher;
    InstalledApp app(home, install_dir() / "zilt-desktop");
    ASSERT_TRUE(eventually([&] { return menu_has(watcher, "Check for updates"); })) << app.err();
    EXPECT_THAT(update_log(), testing::HasSubstr(" started, version 1.0.0\n"));

    ASSERT_TRUE(watcher.click("Check for updates"));
    ASSERT_TRUE(eventually([&] { return menu_has(watcher, "Restart to update to 1.0.1"); }))
        << update_log() << app.err();
    EXPECT_THAT(update_log(), testing::HasSubstr(" checking (asked by the person)\n"));
    EXPECT_THAT(update_log(), testing::HasSubstr(" 1.0.1 available; downloading\n"));
    EXPECT_THAT(update_log(),
                testing::HasSubstr(" 1.0.1 downloaded and verified; waiting for a restart\n"));
    // A picture of the popup with its banner, for people to look at: the asked
    // check opened the popup; the page may still be painting.
    const fs::path shot = kBuild / "test-artifacts" / "update-ready.png";
    fs::create_directories(shot.parent_path());
    EXPECT_TRUE(eventually([&] {
        const auto r = run_process({(kBuild / "zilt-screenshot").string(), shot.string()});
        return r.status == 0 && std::stol(r.out.substr(r.out.find(' ') + 1)) > 408L * 566 / 2;
    })) << "nothing painted: "
        << shot;

    // The restarted program registers its tray anew, replacing this registration.
    ASSERT_TRUE(watcher.click("Restart to update to 1.0.1"));
    ASSERT_TRUE(
        eventually([&] { return contains(update_log(), " started, version 1.0.1\n"); }, 60s))
        << update_log() << app.err();
    const std::string log = update_log();
    EXPECT_LT(log.find(" installing 1.0.1\n"), log.find(" installed 1.0.1; restarting\n"));
    EXPECT_LT(log.find(" installed 1.0.1; restarting\n"), log.find(" started, version 1.0.1\n"));
    EXPECT_TRUE(app.running()) << "the same process runs on as the new program";
    EXPECT_THAT(installed_version(), testing::HasSubstr("\"1.0.1\""));
    EXPECT_TRUE(eventually([&] { return !fs::exists(home / ".local/opt/.zilt-desktop.old"); }))
        << "the old folder is removed once the new program runs";
    EXPECT_TRUE(eventually([&] { return menu_has(watcher, "Check for updates"); }))
        << "the new program's tray";
    EXPECT_THAT(app.err(), testing::HasSubstr("zilt-desktop 1.0.1 started"));
}

TEST_F(UpdateEndToEnd, TamperedArchiveLeavesTheOldReleaseRunning) {
    std::string tampered = read_file(archive("1.0.1"));
    tampered[tampered.size() / 2] ^= 0x01;
    feed->script({{200, signed_manifest()}, {200, tampered}});
    SniWatcher watcher;
    InstalledApp app(home, install_dir() / "zilt-desktop");
    ASSERT_TRUE(eventually([&] { return menu_has(watcher, "Check for updates"); })) << app.err();

    ASSERT_TRUE(watcher.click("Check for updates"));
    ASSERT_TRUE(eventually([&] { return contains(update_log(), "check failed: "); }))
        << update_log() << app.err();
    EXPECT_THAT(
        update_log(),
        testing::HasSubstr(" check failed: the update signature does not match the archive\n"));
    EXPECT_TRUE(eventually([&] { return menu_has(watcher, "Check for updates"); }));
    EXPECT_FALSE(menu_has(watcher, "Restart to update to 1.0.1"));
    EXPECT_TRUE(app.running());
    EXPECT_THAT(installed_version(), testing::HasSubstr("\"1.0.0\""));
    EXPECT_THAT(update_log(), testing::Not(testing::HasSubstr("installing")));
}

// A feed that lies: each row is offered to a freshly started 1.0.0, which
// must end with the log line given and its folder unchanged.
struct HostileFeed {
    const char* name;
    const char* version;     // the manifest's
    std::string archive;     // what the download returns
    const char* signed_for;  // the trusted comment's version; nullptr: the signature of other bytes
    const char* log_line;
    bool install;  // the release passes the check; the harm is in unpacking it
};

TEST_F(UpdateEndToEnd, HostileFeedsLeaveTheInstalledReleaseAlone) {
    using K = TarEntry::Kind;
    const std::string program = "#!/bin/sh\n";
    const HostileFeed rows[] = {
        {"downgrade", "0.9.0", read_file(archive("1.0.0")), "0.9.0", " up to date\n", false},
        {"signature of other bytes", "1.0.1", read_file(archive("1.0.1")), nullptr,
         " check failed: the update signature does not match the archive\n", false},
        {"signed for another version", "1.0.1", read_file(archive("1.0.1")), "1.0.2",
         " check failed: The update was signed for version ", false},
        {"climbing entry", "1.0.1",
         make_tar_gz({{"zilt-desktop", K::dir, "", "", 0755},
                      {"zilt-desktop/zilt-desktop", K::file, program, "", 0755},
                      {"zilt-desktop/../planted", K::file, "x"}}),
         "1.0.1",
         " install of 1.0.1 failed: the archive entry zilt-desktop/../planted lies outside", true},
        {"symbolic link out", "1.0.1",
         make_tar_gz({{"zilt-desktop", K::dir, "", "", 0755},
                      {"zilt-desktop/zilt-desktop", K::file, program, "", 0755},
                      {"zilt-desktop/etc", K::symlink, "", "/etc"},
                      {"zilt-desktop/etc/planted", K::file, "x"}}),
         "1.0.1",
         " install of 1.0.1 failed: the archive's symbolic link zilt-desktop/etc leads outside",
         true},
    };
    const fs::path opt = home / ".local/opt";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(home / ".local/state");
        const std::string signature =
            row.signed_for ? keys->sign(row.archive, std::string("version:") + row.signed_for)
                           : keys->sign(row.archive + "!", "version:1.0.1");
        const std::string manifest = std::string("{\"version\":\"") + row.version +
                                     "\",\"platforms\":{\"linux-" + machine() + "\":{\"url\":\"" +
                                     feed->url() + "/release.tar.gz\",\"signature\":\"" +
                                     zilt::base64::encode(signature) + "\"}}}";
        feed->script({{200, manifest}, {200, row.archive}});
        SniWatcher watcher;
        InstalledApp app(home, install_dir() / "zilt-desktop");
        ASSERT_TRUE(eventually([&] { return menu_has(watcher, "Check for updates"); }))
            << app.err();
        ASSERT_TRUE(watcher.click("Check for updates"));
        if (row.install) {
            ASSERT_TRUE(eventually([&] { return menu_has(watcher, "Restart to update to 1.0.1"); }))
                << update_log();
            ASSERT_TRUE(watcher.click("Restart to update to 1.0.1"));
            // The release stays pending, so the item offers the restart again.
            EXPECT_TRUE(eventually([&] {
                return contains(update_log(), "install of") &&
                       menu_has(watcher, "Restart to update to 1.0.1");
            })) << update_log();
        }
        EXPECT_TRUE(eventually([&] { return contains(update_log(), row.log_line); }))
            << update_log();
        EXPECT_TRUE(app.running()) << app.err();
        EXPECT_THAT(installed_version(), testing::HasSubstr("\"1.0.0\""));
        EXPECT_FALSE(fs::exists(opt / "planted"));
        EXPECT_FALSE(fs::exists("/etc/planted"));
        EXPECT_FALSE(fs::exists(opt / ".zilt-desktop.new")) << "the staging folder is removed";
        EXPECT_THAT(update_log(), testing::Not(testing::HasSubstr("restarting")));
    }
}

}  // namespace
