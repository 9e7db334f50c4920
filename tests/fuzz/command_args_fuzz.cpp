// The native command argument reader: any JSON the page may send, read as every kind of
// argument. A refusal is an ArgumentError, never a crash or another exception.
#include <cstdint>
#include <string>

#include "lib/command_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = nlohmann::json::parse(data, data + size, nullptr, false);
    if (args.is_discarded()) return 0;
    const std::string command = "fuzz";
    zilt::ArgReader reader(command, args);
    for (const char* key : {"mailboxId", "after", "on", "item", "payloadB64", ""}) {
        try {
            (void)reader.text(key);
        } catch (const zilt::ArgumentError&) {
        }
        try {
            (void)reader.unsigned_int(key);
        } catch (const zilt::ArgumentError&) {
        }
        try {
            (void)reader.boolean(key);
        } catch (const zilt::ArgumentError&) {
        }
        try {
            (void)reader.object(key).dump();
        } catch (const zilt::ArgumentError&) {
        }
        try {
            (void)reader.any(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (const zilt::ArgumentError&) {
        }
    }
    return 0;
}
