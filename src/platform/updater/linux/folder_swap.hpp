#pragma once
#include <filesystem>

#include "base/result.hpp"

namespace zilt::release {

// Exchanges two folders on one file system in one step (renameat2 with
// RENAME_EXCHANGE); where the file system cannot, with two renames and the
// first undone when the second fails.
TextStatus swap_folders(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zilt::release
