#include "support/elf_program.hpp"

#include <fstream>
#include <stdexcept>

namespace zilt::test {
namespace {

void put16(std::string& header, std::size_t at, std::uint16_t value) {
    const bool little = header[5] == 1;  // EI_DATA
    header[at] = static_cast<char>(little ? value & 0xff : value >> 8);
    header[at + 1] = static_cast<char>(little ? value >> 8 : value & 0xff);
}

}  // namespace

std::string elf_program(const std::string& tag, std::optional<std::uint16_t> machine,
                        std::optional<std::uint16_t> type) {
    std::string header(64, '\0');
    std::ifstream self("/proc/self/exe", std::ios::binary);
    if (!self.read(header.data(), static_cast<std::streamsize>(header.size())))
        throw std::runtime_error("cannot read /proc/self/exe");
    if (type) put16(header, 16, *type);
    if (machine) put16(header, 18, *machine);
    return header + tag;
}

}  // namespace zilt::test
