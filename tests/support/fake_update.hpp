#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/updater/updater.hpp"

namespace zilt::test {

// A scripted updater that counts what it was asked.
class FakeUpdater : public platform::Updater {
  public:
    TextResult<std::optional<platform::Release>> check(platform::Deadline) override;
    TextResult<std::string> download(const platform::Release& release, platform::Deadline) override;
    TextStatus install(const platform::Release& release, const std::string& archive) override;
    TextStatus restart() override;
    void started() override { ++starts; }
    bool self_updating() const override { return !managed; }

    TextResult<std::optional<platform::Release>> check_result = std::optional<platform::Release>();
    TextResult<std::string> download_result = std::string("archive bytes");
    TextStatus install_result;
    std::function<void()> during_check, during_download;
    bool managed = false;

    std::mutex mutex;
    std::atomic<int> checks = 0, downloads = 0, installs = 0, restarts = 0, starts = 0;
    std::string installed_archive;
};

inline platform::Release release_of(const std::string& version) {
    return {version, "http://127.0.0.1/zilt-desktop-" + version + ".tar.gz", "c2ln"};
}

}  // namespace zilt::test
