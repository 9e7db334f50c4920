#include "platform/updater/linux/folder_swap.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zilt::release {

TextStatus swap_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return TextStatus::failure("cannot swap " + a.string() + " and " + b.string() + ": " +
                                   std::strerror(errno));

    // Two renames through a third name beside them.
    std::filesystem::path aside = b;
    aside += ".swap";
    if (::rename(b.c_str(), aside.c_str()) != 0)
        return TextStatus::failure("cannot move " + b.string() + ": " + std::strerror(errno));
    if (::rename(a.c_str(), b.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        (void)::rename(aside.c_str(), b.c_str());
        return TextStatus::failure("cannot move " + a.string() + ": " + why);
    }
    if (::rename(aside.c_str(), a.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        (void)::rename(b.c_str(), a.c_str());
        (void)::rename(aside.c_str(), b.c_str());
        return TextStatus::failure("cannot move " + b.string() + " aside: " + why);
    }
    return {};
}

}  // namespace zilt::release
