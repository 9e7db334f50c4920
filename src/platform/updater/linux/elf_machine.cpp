#include "platform/updater/linux/elf_machine.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace zilt::release {
namespace {

// The identifying bytes and e_machine, which sits at the same place in 32- and 64-bit headers.
struct ElfIdentity {
    std::uint8_t word_size = 0;   // EI_CLASS
    std::uint8_t byte_order = 0;  // EI_DATA
    std::uint16_t machine = 0;    // e_machine
};

std::optional<ElfIdentity> read_identity(const std::filesystem::path& path) {
    std::array<unsigned char, 20> head{};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
    if (head[0] != 0x7f || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return std::nullopt;
    ElfIdentity id{head[4], head[5], 0};
    if (id.byte_order == 1) {
        id.machine = static_cast<std::uint16_t>(head[18] | head[19] << 8);
    } else if (id.byte_order == 2) {
        id.machine = static_cast<std::uint16_t>(head[18] << 8 | head[19]);
    } else {
        return std::nullopt;
    }
    return id;
}

std::string describe(const ElfIdentity& id) {
    return std::string(id.word_size == 2 ? "64" : "32") + "-bit " +
           (id.byte_order == 1 ? "little" : "big") + "-endian, ELF machine " +
           std::to_string(id.machine);
}

}  // namespace

TextStatus check_elf_machine(const std::filesystem::path& program,
                             const std::filesystem::path& reference) {
    const auto ours = read_identity(reference);
    if (!ours)
        return TextStatus::failure("cannot tell this machine's program format from " +
                                   reference.string());
    const auto theirs = read_identity(program);
    if (!theirs)
        return TextStatus::failure("the archive's " + program.filename().string() +
                                   " is not an ELF program");
    if (theirs->word_size != ours->word_size || theirs->byte_order != ours->byte_order ||
        theirs->machine != ours->machine)
        return TextStatus::failure("the archive's " + program.filename().string() +
                                   " is built for another machine (" + describe(*theirs) +
                                   "; this one runs " + describe(*ours) + ")");
    return {};
}

}  // namespace zilt::release
