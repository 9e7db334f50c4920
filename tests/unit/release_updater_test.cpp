// The release updater against a loopback feed, real signatures and real
// folders: manifest and archive fetching, the feed's failures, installation by
// swapping folders, and the refusals that leave the install folder as it was.
#include "platform/updater/linux/release_updater.hpp"

#include <elf.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/base64.hpp"
#include "support/elf_program.hpp"
#include "support/minisign_keys.hpp"
#include "support/stub_http.hpp"
#include "support/tar_builder.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zilt;
using namespace zilt::test;
using Kind = TarEntry::Kind;

namespace {

// A processor this machine is not.
#if defined(__aarch64__)
constexpr std::uint16_t kOtherMachine = EM_X86_64;
#else
constexpr std::uint16_t kOtherMachine = EM_AARCH64;
#endif

class ReleaseUpdaterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { keys = new MinisignKeys; }
    static void TearDownTestSuite() { delete keys; }

    void SetUp() override {
        root = fs::temp_directory_path() / ("zilt-updater-" + std::to_string(::getpid()));
        fs::remove_all(root);
        install_dir = root / "opt" / "zilt-desktop";
        fs::create_directories(install_dir);
        write_file(install_dir / "zilt-desktop", elf_program("old program"));
        fs::permissions(install_dir / "zilt-desktop", fs::perms(0755));
        write_file(install_dir / "release.json", R"({"version":"1.0.0","selfUpdate":true})");
    }
    void TearDown() override { fs::remove_all(root); }

    release::ReleaseUpdaterConfig config() {
        release::ReleaseUpdaterConfig c;
        c.endpoint = feed.url() + "/desktop/{{target}}/latest.json";
        c.public_keys = keys->configured_key();
        c.where = {"linux", "x86_64", "tarball", "1.0.0"};
        c.program = install_dir / "zilt-desktop";
        c.archive_top = "zilt-desktop";
        return c;
    }
    static std::string release_archive(const std::string& program = elf_program("new program")) {
        std::vector<TarEntry> entries = {
            {"zilt-desktop/", Kind::dir, "", "", 0755},
            {"zilt-desktop/release.json", Kind::file, R"({"version":"1.0.1","selfUpdate":true})"}};
        if (!program.empty())
            entries.push_back({"zilt-desktop/zilt-desktop", Kind::file, program, "", 0755});
        return make_tar_gz(entries);
    }
    std::string manifest(const std::string& archive,
                         const std::string& signed_for = "version:1.0.1 target:linux arch:x86_64") {
        const std::string sig = base64::encode(keys->sign(archive, "file:x " + signed_for));
        return R"({"version":"1.0.1","platforms":{"linux-x86_64":{"url":")" + feed.url() +
               R"(/zilt-desktop-1.0.1-linux-x86_64.tar.gz","signature":")" + sig + R"("}}})";
    }
    static platform::Deadline soon(std::chrono::milliseconds d = 10s) {
        return std::chrono::steady_clock::now() + d;
    }
    fs::path beside(const char* suffix) {
        return root / "opt" / (std::string(".zilt-desktop") + suffix);
    }

    static inline MinisignKeys* keys = nullptr;
    StubHttp feed;
    fs::path root, install_dir;
};

TEST_F(ReleaseUpdaterTest, ChecksDownloadsVerifiesAndSwapsTheFolders) {
    const std::string archive = release_archive();
    feed.script({{200, manifest(archive)}, {200, archive}});
    release::ReleaseUpdater updater(config());

    auto found = updater.check(soon());
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found.value().has_value());
    EXPECT_EQ(found.value()->version, "1.0.1");
    auto downloaded = updater.download(*found.value(), soon());
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(downloaded.value(), archive);
    const auto requests = feed.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/desktop/linux/latest.json");
    EXPECT_EQ(requests[1].target, "/zilt-desktop-1.0.1-linux-x86_64.tar.gz");

    ASSERT_TRUE(updater.install(*found.value(), downloaded.value()));
    EXPECT_EQ(read_file(install_dir / "zilt-desktop"), elf_program("new program"));
    EXPECT_EQ(read_file(beside(".old") / "zilt-desktop"), elf_program("old program"))
        << "kept until the new program runs";
    EXPECT_FALSE(fs::exists(beside(".new")));

    updater.started();
    EXPECT_FALSE(fs::exists(beside(".old")));
    EXPECT_TRUE(fs::exists(install_dir / "zilt-desktop"));
}

TEST_F(ReleaseUpdaterTest, FeedFailuresAreErrorsWithTheirReason) {
    const std::string archive = release_archive();
    struct Row {
        const char* name;
        std::vector<StubHttp::Answer> answers;
        std::string error;
        std::chrono::milliseconds limit = 10s;
    };
    const std::vector<Row> rows = {
        {"manifest 404", {{404, "missing"}}, "Update manifest request failed with status: 404"},
        {"manifest 500", {{500, "oops"}}, "Update manifest request failed with status: 500"},
        {"manifest not JSON", {{200, "<html>"}}, "not JSON"},
        {"manifest version that writes log lines",
         {{200,
           R"({"version":"1.0.1\n1765000000 installed 9.9.9","url":"http://x/y","signature":"s"})"}},
         "not a semantic version: 1.0.1\\u{000A}1765000000 installed 9.9.9"},
        {"archive 404",
         {{200, manifest(archive)}, {404, ""}},
         "Download request failed with status: 404"},
        {"archive 500",
         {{200, manifest(archive)}, {500, ""}},
         "Download request failed with status: 500"},
        {"archive tampered",
         {{200, manifest(archive)}, {200, archive + "x"}},
         "does not match the archive"},
        {"signed for another version",
         {{200, manifest(archive, "version:1.0.2 target:linux arch:x86_64")}, {200, archive}},
         "The update was signed for version 1.0.2, not 1.0.1"},
        {"signed for another processor",
         {{200, manifest(archive, "version:1.0.1 target:linux arch:aarch64")}, {200, archive}},
         "The update was signed for linux-aarch64, not linux-x86_64"},
        {"signed in the older form, without a platform",
         {{200, manifest(archive, "version:1.0.1")}, {200, archive}},
         ""},
        {"archive too slow",
         {{200, manifest(archive)}, {200, archive, 3s}},
         "download failed",
         1500ms},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StubHttp server;
        auto c = config();
        c.endpoint = server.url() + "/desktop/{{target}}/latest.json";
        // The manifests above name this test's feed; point them at this server.
        std::vector<StubHttp::Answer> answers = row.answers;
        for (auto& a : answers) {
            for (auto at = a.body.find(feed.url()); at != std::string::npos;
                 at = a.body.find(feed.url()))
                a.body.replace(at, feed.url().size(), server.url());
        }
        server.script(answers);
        release::ReleaseUpdater updater(c);
        const auto deadline = soon(row.limit);
        auto found = updater.check(deadline);
        std::string error;
        if (!found) {
            error = found.error();
        } else {
            ASSERT_TRUE(found.value().has_value());
            auto downloaded = updater.download(*found.value(), deadline);
            if (row.error.empty()) {
                EXPECT_TRUE(downloaded) << downloaded.error();
                continue;
            }
            ASSERT_FALSE(downloaded);
            error = downloaded.error();
        }
        EXPECT_THAT(error, testing::HasSubstr(row.error));
    }
}

TEST_F(ReleaseUpdaterTest, ArchiveLargerThanTheCapIsRefused) {
    const std::string archive = release_archive(std::string(4000, 'p'));
    feed.script({{200, manifest(archive)}, {200, archive}});
    auto c = config();
    c.max_archive_bytes = archive.size() - 1;
    release::ReleaseUpdater updater(c);
    auto found = updater.check(soon());
    ASSERT_TRUE(found && found.value());
    auto downloaded = updater.download(*found.value(), soon());
    ASSERT_FALSE(downloaded);
    EXPECT_THAT(downloaded.error(), testing::HasSubstr("larger than"));
}

TEST_F(ReleaseUpdaterTest, RefusedInstallationsLeaveTheFolderAsItWas) {
    const platform::Release release{"1.0.1", "http://127.0.0.1/x", ""};
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::string archive;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"no program in the archive", [] {}, release_archive(""),
         "holds no executable zilt-desktop"},
        {"program not executable", [] {},
         make_tar_gz({{"zilt-desktop/zilt-desktop", Kind::file, "new program", "", 0644}}),
         "holds no executable zilt-desktop"},
        {"program for another processor", [] {},
         release_archive(elf_program("new program", kOtherMachine)),
         "is built for another machine"},
        {"program that is no ELF program", [] {}, release_archive("#!/bin/sh\n"),
         "is not an ELF program"},
        {"hostile archive", [] {}, make_tar_gz({{"zilt-desktop/../escape", Kind::file, "x"}}),
         "lies outside"},
        {"not an installed release", [this] { fs::remove(install_dir / "release.json"); },
         release_archive(), "not installed from a release archive"},
        {"system package",
         [this] { write_file(install_dir / "release.json", R"({"selfUpdate":false})"); },
         release_archive(), "kept up to date by a system package"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.prepare();
        release::ReleaseUpdater updater(config());
        const auto done = updater.install(release, row.archive);
        ASSERT_FALSE(done);
        EXPECT_THAT(done.error(), testing::HasSubstr(row.error));
        EXPECT_EQ(read_file(install_dir / "zilt-desktop"), elf_program("old program"));
        EXPECT_FALSE(fs::exists(beside(".new")));
        EXPECT_FALSE(fs::exists(beside(".old")));
        EXPECT_FALSE(fs::exists(root / "opt" / "escape"));
    }
}

TEST_F(ReleaseUpdaterTest, RedirectsLeadOnlyToHttpsOrTheFeedsOwnHost) {
    const std::string archive = release_archive();
    StubHttp mirror;  // another server on the feed's host (127.0.0.1)
    mirror.route("GET", "/mirror.tar.gz", {200, archive});
    const std::string mirror_port = mirror.url().substr(mirror.url().rfind(':') + 1);
    struct Row {
        const char* name;
        std::string location;
        std::string error;  // empty: downloaded through the redirect
        bool refused_by_rule;
    };
    const std::vector<Row> rows = {
        {"plain http on the feed's host", mirror.url() + "/mirror.tar.gz", "", false},
        {"plain http on another host", "http://localhost:" + mirror_port + "/mirror.tar.gz",
         "redirected to http://localhost, where this request may not go", true},
        // Nothing listens there: the download fails at the connection, not at the rule.
        {"https on another host", "https://localhost:1/mirror.tar.gz", "download failed: ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StubHttp server;
        auto c = config();
        c.endpoint = server.url() + "/desktop/{{target}}/latest.json";
        const std::string sig =
            base64::encode(keys->sign(archive, "file:x version:1.0.1 target:linux arch:x86_64"));
        server.route("GET", "/desktop/linux/latest.json",
                     {200, R"({"version":"1.0.1","url":")" + server.url() +
                               R"(/release.tar.gz","signature":")" + sig + R"("})"});
        server.route("GET", "/release.tar.gz", {302, "", 0ms, row.location});
        release::ReleaseUpdater updater(c);
        auto found = updater.check(soon());
        ASSERT_TRUE(found && found.value()) << (found ? "" : found.error());
        auto downloaded = updater.download(*found.value(), soon());
        if (row.error.empty()) {
            ASSERT_TRUE(downloaded) << downloaded.error();
            EXPECT_EQ(downloaded.value(), archive);
            continue;
        }
        ASSERT_FALSE(downloaded);
        EXPECT_THAT(downloaded.error(), testing::HasSubstr(row.error));
        if (!row.refused_by_rule) {
            EXPECT_THAT(downloaded.error(), testing::Not(testing::HasSubstr("may not go")));
        }
    }
}

// As root every folder can be changed: the installation then runs in a child
// that has become nobody.
TEST_F(ReleaseUpdaterTest, AFolderThisUserCannotChangeIsLeftAlone) {
    constexpr uid_t kNobody = 65534;
    const std::string archive = release_archive();
    const fs::path opt = root / "opt";
    for (const fs::path& locked : {install_dir, opt}) {
        SCOPED_TRACE(locked.string());
        SetUp();
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(opt.c_str(), kNobody, kNobody), 0);
            for (const auto& entry : fs::recursive_directory_iterator(opt))
                ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
        }
        fs::permissions(locked, fs::perms(0555));
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(3);
            release::ReleaseUpdater updater(config());
            const auto done = updater.install({"1.0.1", "http://127.0.0.1/x", ""}, archive);
            const std::string said = done ? "installed" : done.error();
            (void)!::write(report[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(report[1]);
        std::string said;
        char buffer[512];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the child could not drop root";
        fs::permissions(locked, fs::perms(0755));
        EXPECT_THAT(said, testing::HasSubstr("can't be changed by this user"));
        EXPECT_EQ(read_file(install_dir / "zilt-desktop"), elf_program("old program"));
        EXPECT_FALSE(fs::exists(beside(".new")));
        EXPECT_FALSE(fs::exists(beside(".old")));
    }
}

TEST_F(ReleaseUpdaterTest, ANewProgramThatCannotStartIsSwappedBackOut) {
    // A relocatable object: it passes as this machine's program, but exec refuses it.
    const std::string broken = elf_program("new program", {}, ET_REL);
    auto c = config();
    bool handed_over = false, taken_back = false;
    c.before_restart = [&] { handed_over = true; };
    c.restart_failed = [&] { taken_back = handed_over; };
    release::ReleaseUpdater updater(c);
    ASSERT_TRUE(updater.install({"1.0.1", "http://127.0.0.1/x", ""}, release_archive(broken)));
    ASSERT_EQ(read_file(install_dir / "zilt-desktop"), broken);

    const auto restarted = updater.restart();  // returns only when the new program did not start
    ASSERT_FALSE(restarted);
    EXPECT_THAT(restarted.error(), testing::HasSubstr("cannot start " + install_dir.string()));
    EXPECT_TRUE(taken_back) << "what was given up for the new program is taken back";
    EXPECT_EQ(read_file(install_dir / "zilt-desktop"), elf_program("old program"));
    EXPECT_EQ(read_file(install_dir / "release.json"), R"({"version":"1.0.0","selfUpdate":true})");
    EXPECT_FALSE(fs::exists(beside(".old")));
    EXPECT_FALSE(fs::exists(beside(".new")));
}

TEST_F(ReleaseUpdaterTest, SystemPackageDoesNotUpdateItself) {
    EXPECT_TRUE(release::ReleaseUpdater(config()).self_updating());
    write_file(install_dir / "release.json", R"({"version":"1.0.0","selfUpdate":false})");
    EXPECT_FALSE(release::ReleaseUpdater(config()).self_updating());
    fs::remove(install_dir / "release.json");
    EXPECT_TRUE(release::ReleaseUpdater(config()).self_updating())
        << "a development build still checks";
}

}  // namespace
