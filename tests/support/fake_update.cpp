#include "support/fake_update.hpp"

namespace zilt::test {

TextResult<std::optional<platform::Release>> FakeUpdater::check(platform::Deadline) {
    {
        std::lock_guard lock(mutex);
        ++checks;
    }
    if (during_check) during_check();
    return check_result;
}

TextResult<std::string> FakeUpdater::download(const platform::Release&, platform::Deadline) {
    {
        std::lock_guard lock(mutex);
        ++downloads;
    }
    if (during_download) during_download();
    return download_result;
}

TextStatus FakeUpdater::install(const platform::Release&, const std::string& archive) {
    std::lock_guard lock(mutex);
    ++installs;
    installed_archive = archive;
    return install_result;
}

TextStatus FakeUpdater::restart() {
    std::lock_guard lock(mutex);
    ++restarts;
    return {};  // the process would end here
}

}  // namespace zilt::test
