#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace zilt::platform {

// A release the feed offers, as far as installing it needs.
struct Release {
    std::string version;
    std::string url;        // where the archive is
    std::string signature;  // base64 of the archive's minisign signature file
};

using Deadline = std::chrono::steady_clock::time_point;

// The application updater: feed, download with signature check, installation
// over the running program's folder, relaunch. Its error texts go to the
// update log only.
class Updater {
  public:
    virtual ~Updater() = default;
    // A release newer than the running version, or none.
    virtual TextResult<std::optional<Release>> check(Deadline deadline) = 0;
    // The release archive, its signature verified for `release`.
    virtual TextResult<std::string> download(const Release& release, Deadline deadline) = 0;
    // Replaces the installed program's folder with the archive's.
    virtual TextStatus install(const Release& release, const std::string& archive) = 0;
    // Starts the installed program in place of this process; returns only on failure.
    virtual TextStatus restart() = 0;
    // The program is up: clear away what an earlier installation left behind.
    virtual void started() {}
    // False where something else (a system package) keeps the program current.
    virtual bool self_updating() const { return true; }
};

}  // namespace zilt::platform
