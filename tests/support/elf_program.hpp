#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zilt::test {

// The ELF header of the running test program followed by `tag`: a file that
// passes as a program for this machine, though it cannot run. `machine`
// replaces e_machine (another processor); `type` replaces e_type (1, a
// relocatable object, makes every exec of it fail before the point of no return).
std::string elf_program(const std::string& tag, std::optional<std::uint16_t> machine = {},
                        std::optional<std::uint16_t> type = {});

}  // namespace zilt::test
