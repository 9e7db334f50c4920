#include "wire.hpp"

#include <sodium.h>

#include <array>

namespace zilt::relay_wire {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

std::string canonical_string(std::string_view path, std::string_view timestamp,
                             std::string_view body) {
    std::string out;
    out.reserve(5 + path.size() + 1 + timestamp.size() + 1 + crypto_hash_sha256_BYTES * 2);
    out.append("POST\n").append(path).append("\n").append(timestamp).append("\n").append(
        sha256_hex(body));
    return out;
}

}  // namespace zilt::relay_wire
