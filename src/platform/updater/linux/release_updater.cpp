#include "platform/updater/linux/release_updater.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/updater/linux/elf_machine.hpp"
#include "platform/updater/linux/folder_swap.hpp"
#include "platform/updater/linux/http_get.hpp"
#include "update/minisign.hpp"

namespace zilt::release {
namespace {

namespace fs = std::filesystem;

enum class Marker { missing, self_update, managed };

Marker read_marker(const fs::path& folder) {
    std::ifstream in(folder / kReleaseMarker);
    if (!in) return Marker::missing;
    std::stringstream text;
    text << in.rdbuf();
    const auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (!j.is_object()) return Marker::missing;
    const auto it = j.find("selfUpdate");
    return it != j.end() && it->is_boolean() && it->get<bool>() ? Marker::self_update
                                                                : Marker::managed;
}

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

}  // namespace

std::string machine_arch() {
    struct utsname u {};
    if (::uname(&u) != 0) return "unknown";
    return u.machine;
}

ReleaseUpdater::ReleaseUpdater(ReleaseUpdaterConfig config) : config_(std::move(config)) {}

std::string ReleaseUpdater::feed_host() const {
    return http::url_host(expand_endpoint(config_.endpoint, config_.where));
}

fs::path ReleaseUpdater::beside(const char* suffix) const {
    const fs::path dir = folder();
    return dir.parent_path() / ("." + dir.filename().string() + suffix);
}

bool ReleaseUpdater::self_updating() const { return read_marker(folder()) != Marker::managed; }

TextResult<std::optional<platform::Release>> ReleaseUpdater::check(platform::Deadline deadline) {
    using R = TextResult<std::optional<platform::Release>>;
    const std::string url = expand_endpoint(config_.endpoint, config_.where);
    auto reply = http_get(url, deadline, config_.max_manifest_bytes, feed_host());
    if (!reply) return R::failure("update manifest request failed: " + reply.error());
    if (reply.value().status < 200 || reply.value().status > 299)
        return R::failure("Update manifest request failed with status: " +
                          std::to_string(reply.value().status));
    return read_manifest(reply.value().body, config_.where);
}

TextResult<std::string> ReleaseUpdater::download(const platform::Release& release,
                                                 platform::Deadline deadline) {
    using R = TextResult<std::string>;
    // The keys are read first: without one no download is worth its time.
    auto keys = parse_minisign_keys(config_.public_keys);
    if (!keys) return R::failure(keys.error());
    auto reply = http_get(release.url, deadline, config_.max_archive_bytes, feed_host());
    if (!reply) return R::failure("download failed: " + reply.error());
    if (reply.value().status < 200 || reply.value().status > 299)
        return R::failure("Download request failed with status: " +
                          std::to_string(reply.value().status));
    auto verified = verify_minisign(reply.value().body, release.signature, keys.value(),
                                    {release.version, config_.where.target, config_.where.arch});
    if (!verified) return R::failure(verified.error());
    return std::move(reply.value().body);
}

TextStatus ReleaseUpdater::install(const platform::Release& release, const std::string& archive) {
    using S = TextStatus;
    const fs::path dir = folder();
    switch (read_marker(dir)) {
        case Marker::missing:
            return S::failure("this copy was not installed from a release archive (no " +
                              std::string(kReleaseMarker) + " in " + dir.string() + ")");
        case Marker::managed:
            return S::failure("this copy is kept up to date by a system package");
        case Marker::self_update:
            break;
    }
    if (::access(dir.parent_path().c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) != 0)
        return S::failure("the folder " + dir.string() + " can't be changed by this user");

    const fs::path staging = beside(".new");
    const fs::path old = beside(".old");
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::remove_all(old, ec);
    auto unpacked = extract_release(archive, staging, config_.archive_top, config_.extract);
    if (unpacked && !is_executable_file(staging / config_.program.filename()))
        unpacked =
            S::failure("the archive holds no executable " + config_.program.filename().string());
    if (unpacked)
        unpacked =
            check_elf_machine(staging / config_.program.filename(), config_.machine_reference);
    if (!unpacked) {
        fs::remove_all(staging, ec);
        return unpacked;
    }
    if (auto swapped = swap_folders(staging, dir); !swapped) {
        fs::remove_all(staging, ec);
        return swapped;
    }
    // The old folder waits beside the new one until the new program runs.
    if (::rename(staging.c_str(), old.c_str()) != 0) fs::remove_all(staging, ec);
    swapped_ = true;
    return {};
}

TextStatus ReleaseUpdater::restart() {
    const fs::path program = folder() / config_.program.filename();
    if (config_.before_restart) config_.before_restart();
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    const std::string why = std::strerror(errno);
    // Still here: put the old folder back so the program that runs is the one installed.
    if (swapped_ && fs::exists(beside(".old"))) {
        if (swap_folders(beside(".old"), folder())) {
            std::error_code ec;
            fs::remove_all(beside(".old"), ec);
            swapped_ = false;
        }
    }
    if (config_.restart_failed) config_.restart_failed();
    return TextStatus::failure("cannot start " + path + ": " + why);
}

void ReleaseUpdater::started() {
    if (read_marker(folder()) != Marker::self_update) return;
    std::error_code ec;
    fs::remove_all(beside(".old"), ec);
    fs::remove_all(beside(".new"), ec);
}

}  // namespace zilt::release
