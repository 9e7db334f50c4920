#include "relay/relay_request.hpp"

#include <sodium.h>

#include <array>

namespace zilt::relay {

CmdResult<std::string> serialize_body(const nlohmann::json& body) {
    try {
        return body.dump();
    } catch (const nlohmann::json::exception& e) {
        // Only text that is not UTF-8 gets here; parsed arguments never carry it.
        return CmdResult<std::string>::failure(CommandError::json(e.what()));
    }
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

std::string canonical_string(std::string_view path, std::uint64_t timestamp, std::string_view body) {
    std::string out = "POST\n";
    out += path;
    out += '\n';
    out += std::to_string(timestamp);
    out += '\n';
    out += sha256_hex(body);
    return out;
}

std::string base_url(std::string_view relay_url) {
    while (!relay_url.empty() && relay_url.back() == '/') relay_url.remove_suffix(1);
    return std::string(relay_url);
}

}  // namespace zilt::relay
