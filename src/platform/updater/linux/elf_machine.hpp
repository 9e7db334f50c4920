#pragma once
#include <filesystem>

#include "base/result.hpp"

namespace zilt::release {

// Whether `program` is an ELF file for the machine `reference` runs on: the
// same word size, byte order and processor. A release for another machine
// would pass its signature check and only fail once swapped in.
TextStatus check_elf_machine(const std::filesystem::path& program,
                             const std::filesystem::path& reference);

}  // namespace zilt::release
