#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "platform/updater/updater.hpp"
#include "update/archive_extract.hpp"
#include "update/feed_manifest.hpp"

namespace zilt::release {

// The file beside an installed program that says it came from a release
// archive: {"version": "1.0.0", "selfUpdate": true}. A system package ships
// it with selfUpdate false.
inline constexpr const char* kReleaseMarker = "release.json";

struct ReleaseUpdaterConfig {
    std::string endpoint;           // with placeholders
    std::string public_keys;        // one or more minisign keys (see parse_minisign_keys)
    FeedPlatform where;             // current_version and arch at least
    std::filesystem::path program;  // the running program; its folder is the install folder
    std::string archive_top;        // the folder every archive entry lies in, e.g. "zilt-desktop"
    std::size_t max_manifest_bytes = 1 << 20;
    std::size_t max_archive_bytes = 256u << 20;
    ExtractLimits extract;
    std::function<void()> before_restart;  // e.g. give up the single-instance name
    std::function<void()> restart_failed;  // undoes before_restart: this program runs on
    // A program whose ELF header tells this machine's format (word size, byte
    // order, processor); the new program must match it.
    std::filesystem::path machine_reference = "/proc/self/exe";
};

// The machine's processor architecture as uname reports it.
std::string machine_arch();

// Releases from a static feed: manifest over http(s), archive checked with
// minisign, unpacked beside the install folder and swapped in, then the new
// program executed in place of this process.
class ReleaseUpdater : public platform::Updater {
  public:
    explicit ReleaseUpdater(ReleaseUpdaterConfig config);

    TextResult<std::optional<platform::Release>> check(platform::Deadline deadline) override;
    TextResult<std::string> download(const platform::Release& release,
                                     platform::Deadline deadline) override;
    TextStatus install(const platform::Release& release, const std::string& archive) override;
    TextStatus restart() override;
    void started() override;
    bool self_updating() const override;

  private:
    std::filesystem::path folder() const { return config_.program.parent_path(); }
    std::filesystem::path beside(const char* suffix) const;
    std::string feed_host() const;

    ReleaseUpdaterConfig config_;
    bool swapped_ = false;
};

}  // namespace zilt::release
