#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace zilt::test {

// One entry of a test archive, written exactly as given (names are not cleaned).
struct TarEntry {
    enum class Kind { file, dir, symlink, hardlink, fifo, chardev };
    std::string name{};
    Kind kind = Kind::file;
    std::string data{};  // file contents
    std::string link{};  // symlink or hard-link target
    mode_t perm = 0644;
};

// A gzip-compressed pax tar archive of `entries`, built in memory.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace zilt::test
