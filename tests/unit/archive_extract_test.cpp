// Unpacking release archives built here, hostile ones included: every refusal
// leaves nothing outside the staging folder.
#include "update/archive_extract.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/tar_builder.hpp"

namespace fs = std::filesystem;
using zilt::release::extract_release;
using zilt::test::make_tar_gz;
using zilt::test::TarEntry;
using Kind = zilt::test::TarEntry::Kind;

namespace {

class ReleaseExtract : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zilt-extract-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "work");
        staging = root / "work" / "staging";
    }
    void TearDown() override { fs::remove_all(root); }

    // Everything under root outside the staging folder.
    std::vector<std::string> outside_staging() {
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it) {
            if (it->path() == staging) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path() != root / "work")
                found.push_back(fs::relative(it->path(), root).string());
        }
        return found;
    }

    fs::path root, staging;
};

const TarEntry kProgram{"zilt-desktop/zilt-desktop", Kind::file, "#!/bin/sh\n", "", 0755};

TEST_F(ReleaseExtract, UnpacksTheFolderWithLinksInsideAndWithoutSetIdBits) {
    const auto archive = make_tar_gz({
        {"zilt-desktop/", Kind::dir, "", "", 0755},
        {"./zilt-desktop/zilt-desktop", Kind::file, "#!/bin/sh\n", "", 04755},
        {"zilt-desktop/share/icon.png", Kind::file, "png", "", 0644},
        {"zilt-desktop/icon", Kind::symlink, "", "share/icon.png"},
        {"zilt-desktop/share/up", Kind::symlink, "", "../zilt-desktop"},
        {"zilt-desktop/copy", Kind::hardlink, "", "zilt-desktop/share/icon.png"},
    });
    ASSERT_TRUE(extract_release(archive, staging, "zilt-desktop")) << "a sound archive unpacks";

    struct stat st {};
    ASSERT_EQ(::stat((staging / "zilt-desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-id bits are dropped";
    EXPECT_EQ(fs::read_symlink(staging / "icon"), "share/icon.png");
    std::ifstream copy(staging / "copy");
    std::string text((std::istreambuf_iterator<char>(copy)), {});
    EXPECT_EQ(text, "png");
    EXPECT_TRUE(outside_staging().empty());
}

TEST_F(ReleaseExtract, HostileArchivesAreRefused) {
    struct Row {
        const char* name;
        std::vector<TarEntry> entries;
        const char* error;
        std::uint64_t max_bytes = 1 << 20;
    };
    const std::vector<Row> rows = {
        {"parent in the name", {kProgram, {"zilt-desktop/../x", Kind::file, "x"}}, "lies outside"},
        {"leading parent", {kProgram, {"../x", Kind::file, "x"}}, "lies outside"},
        {"absolute path", {kProgram, {"/tmp/zilt-abs-x", Kind::file, "x"}}, "lies outside"},
        {"outside the top folder", {kProgram, {"other/x", Kind::file, "x"}}, "lies outside"},
        {"symlink to /etc",
         {kProgram, {"zilt-desktop/etc", Kind::symlink, "", "/etc"}},
         "leads outside"},
        {"symlink climbing out",
         {kProgram, {"zilt-desktop/a/up", Kind::symlink, "", "../../x"}},
         "leads outside"},
        {"write through an inner symlink",
         {kProgram,
          {"zilt-desktop/sub/", Kind::dir, "", "", 0755},
          {"zilt-desktop/l", Kind::symlink, "", "sub"},
          {"zilt-desktop/l/f", Kind::file, "x"}},
         "cannot unpack"},
        {"hard link to /etc/passwd",
         {kProgram, {"zilt-desktop/pw", Kind::hardlink, "", "/etc/passwd"}},
         "leads outside"},
        {"hard link climbing out",
         {kProgram, {"zilt-desktop/pw", Kind::hardlink, "", "zilt-desktop/../x"}},
         "leads outside"},
        {"fifo", {kProgram, {"zilt-desktop/pipe", Kind::fifo}}, "device or special file"},
        {"device node", {kProgram, {"zilt-desktop/null", Kind::chardev}}, "device or special file"},
        {"larger than the cap",
         {kProgram, {"zilt-desktop/big", Kind::file, std::string(5000, 'x')}},
         "unpacks to more than 4096 bytes",
         4096},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(staging);
        const auto done = extract_release(make_tar_gz(row.entries), staging, "zilt-desktop",
                                          {.max_bytes = row.max_bytes});
        ASSERT_FALSE(done);
        EXPECT_THAT(done.error(), testing::HasSubstr(row.error));
        EXPECT_THAT(outside_staging(), testing::IsEmpty());
        EXPECT_FALSE(fs::exists("/tmp/zilt-abs-x"));
    }
}

TEST_F(ReleaseExtract, DamagedInputIsAnErrorNotACrash) {
    // Incompressible contents, so that cutting the archive in half cuts a file
    // (a cut in the end-of-archive padding alone loses nothing).
    std::mt19937 random(7);
    std::string noise(10000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string good = make_tar_gz({kProgram, {"zilt-desktop/data", Kind::file, noise}});
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"empty", ""},
        {"not gzip", "plain text, not an archive"},
        {"truncated", good.substr(0, good.size() / 2)},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        fs::remove_all(staging);
        EXPECT_FALSE(extract_release(bytes, staging, "zilt-desktop"));
    }
}

TEST_F(ReleaseExtract, AnExistingStagingFolderIsNotReused) {
    fs::create_directories(staging);
    EXPECT_FALSE(extract_release(make_tar_gz({kProgram}), staging, "zilt-desktop"));
}

}  // namespace
