// The real thing: release 1.0.0 built by `make dist` and unpacked into a
// temporary home, a loopback feed offering 1.0.1 built and signed the same
// way, the program driven through its tray menu as a panel sees it (D-Bus),
// under Xvfb with the real Secret Service.
#include <elf.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "base/base64.hpp"
#include "sni_watcher.hpp"
#include "support/elf_program.hpp"
#include "support/eventually.hpp"
#include "support/minisign_keys.hpp"
#include "support/screenshot.hpp"
#include "support/stub_http.hpp"
#include "support/tar_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/run_process.hpp"
#include "testing/skip_or_fail.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zilt::test;

namespace {

const fs::path kSource = ZILT_SOURCE_DIR;
const fs::path kBuild = ZILT_BUILD_DIR;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The installed program running with its own home folder; standard error kept.
class InstalledApp : public ChildProcess {
  public:
    InstalledApp(const fs::path& home, const fs::path& program)
        : ChildProcess({program.string()},
                       {.env = {"HOME=" + home.string(),
                                "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                "XDG_DATA_HOME=" + (home / ".local/share").string()},
                        .keep_stderr = true}) {}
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
            if (!build_release(
                    version, {"UPDATE_ENDPOINT=" + feed->url() + "/desktop/{{target}}/latest.json",
                              "RELAY_URL=http://127.0.0.1:9"}))
                return;
        }
        std::fprintf(stderr, "[e2e] two releases built in %lld s\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
    }
    // A release as `make dist` builds it with these settings; false (and
    // build_error set) when the script fails.
    static bool build_release(const std::string& version, std::vector<std::string> settings) {
        std::vector<std::string> env = {
            "VERSION=" + version,        "UPDATE_PUBKEY=" + keys->configured_key(),
            "BUILD_TYPE=RelWithDebInfo", "DIST_BUILD=" + release_build().string(),
            "DIST_DIR=" + dist.string(), "CMAKE_BUILD_PARALLEL_LEVEL=2"};
        env.insert(env.end(), settings.begin(), settings.end());
        const auto built = run_process({(kSource / "scripts/dist.sh").string()}, env);
        if (built.status != 0)
            build_error = "make dist " + version + " failed: " + built.err + built.out;
        return built.status == 0;
    }
    static void TearDownTestSuite() {
        delete feed;
        delete keys;
        if (!dist.empty()) fs::remove_all(dist);
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) ZILT_SKIP_OR_FAIL("needs a display (scripts/with-session.sh)");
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
    // The feed as an update host serves it: the manifest only where the
    // releases built above ask for it, the archive only at the URL the signing
    // script wrote; every other path is 404.
    static void publish(const std::string& manifest, const std::string& archive_path,
                        const std::string& archive_bytes, const std::string& location = "") {
        feed->route("GET", "/desktop/linux/latest.json", {200, manifest});
        feed->route(
            "GET", archive_path,
            {location.empty() ? 200 : 302, archive_bytes, std::chrono::milliseconds(0), location});
    }
    static std::string release_json(const std::string& version) {
        return R"({"version":")" + version + R"(","selfUpdate":true})";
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
    publish(signed_manifest(), "/" + archive("1.0.1").filename().string(),
            read_file(archive("1.0.1")));
    SniWatcher watcher;
    InstalledApp app(home, install_dir() / "zilt-desktop");
    ASSERT_TRUE(eventually([&] { return menu_has(watcher, "Check for updates"); }))
        << app.stderr_text();
    EXPECT_THAT(update_log(), testing::HasSubstr(" started, version 1.0.0\n"));

    ASSERT_TRUE(watcher.click("Check for updates"));
    ASSERT_TRUE(eventually([&] { return menu_has(watcher, "Restart to update to 1.0.1"); }))
        << update_log() << app.stderr_text();
    EXPECT_THAT(update_log(), testing::HasSubstr(" checking (asked by the person)\n"));
    EXPECT_THAT(update_log(), testing::HasSubstr(" 1.0.1 available; downloading\n"));
    EXPECT_THAT(update_log(),
                testing::HasSubstr(" 1.0.1 downloaded and verified; waiting for a restart\n"));
    // A picture of the popup with its banner, for people to look at: the asked
    // check opened the popup, which draws its page over a few frames.
    const fs::path shot = kBuild / "test-artifacts" / "update-ready.png";
    EXPECT_TRUE(screenshot_when_drawn(kBuild / "zilt-screenshot", shot, 408L * 566 / 2, 5000))
        << "nothing drawn: " << shot;

    // The restarted program registers its tray anew, replacing this registration.
    ASSERT_TRUE(watcher.click("Restart to update to 1.0.1"));
    ASSERT_TRUE(
        eventually([&] { return contains(update_log(), " started, version 1.0.1\n"); }, 60s))
        << update_log() << app.stderr_text();
    const std::string log = update_log();
    EXPECT_LT(log.find(" installing 1.0.1\n"), log.find(" installed 1.0.1; restarting\n"));
    EXPECT_LT(log.find(" installed 1.0.1; restarting\n"), log.find(" started, version 1.0.1\n"));
    EXPECT_TRUE(app.running()) << "the same process runs on as the new program";
    EXPECT_THAT(installed_version(), testing::HasSubstr("\"1.0.1\""));
    EXPECT_TRUE(eventually([&] { return !fs::exists(home / ".local/opt/.zilt-desktop.old"); }))
        << "the old folder is removed once the new program runs";
    EXPECT_TRUE(eventually([&] { return menu_has(watcher, "Check for updates"); }))
        << "the new program's tray";
    EXPECT_THAT(app.stderr_text(), testing::HasSubstr("zilt-desktop 1.0.1 started"));
}

// The settings a release built without any gets: the maker's feed, with the
// placeholder intact for the program to fill in, and the maker's relay.
TEST_F(UpdateEndToEnd, AReleaseBuiltWithoutSettingsAsksTheMakersFeed) {
    ASSERT_TRUE(build_release("1.0.2", {"UPDATE_ENDPOINT=", "RELAY_URL="})) << build_error;
    const std::string program = read_file(release_build() / "zilt-desktop");
    const auto holds = [&](const std::string& text) {
        return program.find(text + '\0') != std::string::npos;
    };
    EXPECT_TRUE(holds("https://updates.vudiririzere.com/desktop/{{target}}/latest.json"));
    EXPECT_TRUE(holds("https://relay.vudiririzere.com"));
    EXPECT_TRUE(holds("1.0.2"));
}

// A feed that lies: each row is offered to a freshly started 1.0.0, which
// must end with the log line given and its folder unchanged.
struct HostileFeed {
    const char* name;
    std::string version;     // the manifest's
    std::string archive;     // what the download returns
    std::string signed_for;  // the trusted comment
    const char* log_line;
    bool install = false;  // the release passes the check; the harm is in installing it
    std::optional<std::string> signed_bytes = {};  // what the signature covers: the archive
    std::string location = "";                     // set: the archive's URL redirects here
    bool restarts = false;                         // gets as far as starting the new program
};

TEST_F(UpdateEndToEnd, HostileFeedsLeaveTheInstalledReleaseAlone) {
    using K = TarEntry::Kind;
    const std::string script = "#!/bin/sh\n";
    const std::string platform = " target:linux arch:" + machine();
#if defined(__aarch64__)
    const std::uint16_t other_machine = EM_X86_64;
#else
    const std::uint16_t other_machine = EM_AARCH64;
#endif
    const auto release_of = [](const std::string& program) {
        return make_tar_gz({{"zilt-desktop", K::dir, "", "", 0755},
                            {"zilt-desktop/zilt-desktop", K::file, program, "", 0755},
                            {"zilt-desktop/release.json", K::file, release_json("1.0.1")}});
    };
    std::string tampered = read_file(archive("1.0.1"));
    tampered[tampered.size() / 2] ^= 0x01;
    const std::string port = feed->url().substr(feed->url().rfind(':') + 1);
    const HostileFeed rows[] = {
        {"downgrade", "0.9.0", read_file(archive("1.0.0")), "version:0.9.0" + platform,
         " up to date\n"},
        {"tampered archive", "1.0.1", tampered, "version:1.0.1" + platform,
         " check failed: the update signature does not match the archive\n", false,
         read_file(archive("1.0.1"))},
        {"signed for another version", "1.0.1", read_file(archive("1.0.1")),
         "version:1.0.2" + platform, " check failed: The update was signed for version 1.0.2"},
        {"signed for another processor", "1.0.1", read_file(archive("1.0.1")),
         "version:1.0.1 target:linux arch:riscv64",
         " check failed: The update was signed for linux-riscv64, not linux-"},
        {"a version that writes log lines", "1.0.1\n1765000000 started, version 9.9.9",
         read_file(archive("1.0.1")), "version:1.0.1" + platform,
         " check failed: the update manifest's version is not a semantic version: "
         "1.0.1\\u{000A}1765000000 started, version 9.9.9\n"},
        {"redirected off the feed's host to plain http",
         "1.0.1",
         read_file(archive("1.0.1")),
         "version:1.0.1" + platform,
         " check failed: download failed: redirected to http://localhost, where this request "
         "may not go\n",
         false,
         {},
         "http://localhost:" + port + "/elsewhere.tar.gz"},
        {"climbing entry", "1.0.1",
         make_tar_gz({{"zilt-desktop", K::dir, "", "", 0755},
                      {"zilt-desktop/zilt-desktop", K::file, script, "", 0755},
                      {"zilt-desktop/../planted", K::file, "x"}}),
         "version:1.0.1" + platform,
         " install of 1.0.1 failed: the archive entry zilt-desktop/../planted lies outside", true},
        {"symbolic link out", "1.0.1",
         make_tar_gz({{"zilt-desktop", K::dir, "", "", 0755},
                      {"zilt-desktop/zilt-desktop", K::file, script, "", 0755},
                      {"zilt-desktop/etc", K::symlink, "", "/etc"},
                      {"zilt-desktop/etc/planted", K::file, "x"}}),
         "version:1.0.1" + platform,
         " install of 1.0.1 failed: the archive's symbolic link zilt-desktop/etc leads outside",
         true},
        {"a program for another processor", "1.0.1", release_of(elf_program("", other_machine)),
         "version:1.0.1" + platform,
         " install of 1.0.1 failed: the archive's zilt-desktop is built for another machine", true},
        // It passes every check, is swapped in, and then exec refuses it.
        {"a program that does not start",
         "1.0.1",
         release_of(elf_program("", {}, ET_REL)),
         "version:1.0.1" + platform,
         " install of 1.0.1 failed: cannot start ",
         true,
         {},
         "",
         true},
    };
    const fs::path opt = home / ".local/opt";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(home / ".local/state");
        const std::string signature =
            keys->sign(row.signed_bytes.value_or(row.archive), row.signed_for);
        const nlohmann::json manifest = {{"version", row.version},
                                         {"platforms",
                                          {{"linux-" + machine(),
                                            {{"url", feed->url() + "/release.tar.gz"},
                                             {"signature", zilt::base64::encode(signature)}}}}}};
        publish(manifest.dump(), "/release.tar.gz", row.archive, row.location);
        if (!row.location.empty()) feed->route("GET", "/elsewhere.tar.gz", {200, row.archive});
        SniWatcher watcher;
        InstalledApp app(home, install_dir() / "zilt-desktop");
        ASSERT_TRUE(eventually([&] { return menu_has(watcher, "Check for updates"); }))
            << app.stderr_text();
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
        } else {
            EXPECT_TRUE(eventually([&] { return contains(update_log(), row.log_line); }))
                << update_log();
            EXPECT_TRUE(eventually([&] { return menu_has(watcher, "Check for updates"); }));
            EXPECT_FALSE(menu_has(watcher, "Restart to update to 1.0.1"));
        }
        EXPECT_THAT(update_log(), testing::HasSubstr(row.log_line));
        EXPECT_TRUE(app.running()) << app.stderr_text();
        EXPECT_THAT(installed_version(), testing::HasSubstr("\"1.0.0\""));
        EXPECT_FALSE(fs::exists(opt / "planted"));
        EXPECT_FALSE(fs::exists("/etc/planted"));
        EXPECT_FALSE(fs::exists(opt / ".zilt-desktop.new")) << "the staging folder is removed";
        EXPECT_FALSE(fs::exists(opt / ".zilt-desktop.old")) << "the old folder is back in place";
        // Only the program that could not start got as far as the restart.
        const std::string log = update_log();
        EXPECT_EQ(contains(log, "restarting"), row.restarts) << log;
        if (row.restarts) {
            // It gave up its single-instance name for the new program and took it back.
            const auto second =
                run_process({"timeout", "30", (install_dir() / "zilt-desktop").string()});
            EXPECT_EQ(second.status, 0) << second.err;
            EXPECT_THAT(second.err, testing::Not(testing::HasSubstr("started"))) << "a second copy";
        }
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("\n1765000000 ")));
        const auto fetched = feed->requests();
        if (!row.location.empty()) {
            EXPECT_NE(fetched.back().target, "/elsewhere.tar.gz") << "the redirect was followed";
        }
    }
}

}  // namespace
