#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zilt::release {

// A minisign public key: its 8-byte id and the Ed25519 key.
struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a key as configured: the base64 text of a whole public-key file (a
// comment line and a key line), or the key line alone.
TextResult<MinisignKey> parse_minisign_key(std::string_view configured);

// Several keys separated by white space or commas, so the signer's key can be
// rotated; an error names the first key that cannot be read.
TextResult<std::vector<MinisignKey>> parse_minisign_keys(std::string_view configured);

// What a release signature's trusted comment must name: the version the feed
// announces and the platform it is installed on.
struct SignedFor {
    std::string version;
    std::string target;  // e.g. "linux"
    std::string arch;    // e.g. "x86_64"
};

// Checks `data` against `signature_b64`, the base64 text of a minisign
// signature file: prehashed ("ED", BLAKE2b-512) or legacy ("Ed") signature by
// one of `keys`, the global signature over signature and trusted comment, and
// a trusted comment of "key:value" words that names `expected` as
// "version:V target:T arch:A" (a "file:NAME" may stand beside them). The older
// form without a platform, "[file:NAME] version:V", still passes when its
// version is right and it names nothing else.
TextStatus verify_minisign(std::string_view data, std::string_view signature_b64,
                           const std::vector<MinisignKey>& keys, const SignedFor& expected);

}  // namespace zilt::release
