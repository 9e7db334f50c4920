#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relay_wire/wire.hpp"

namespace zilt::relay_server {

// The signed headers as received; a missing header is nullopt.
struct SignedHeaders {
    std::optional<std::string> pubkey;     // X-Device-Pubkey
    std::optional<std::string> timestamp;  // X-Timestamp
    std::optional<std::string> signature;  // X-Signature
};

struct VerifyResult {
    bool ok = false;
    std::string reason;  // why it was refused; short, safe to send and log
    std::string device;  // on success: the X-Device-Pubkey text
};

// Checks what can be checked before the body arrives: the three headers are there, the key and
// signature are canonical base64 of the right sizes, the timestamp is within the window.
VerifyResult check_signed_headers(const SignedHeaders& headers, std::int64_t now_secs,
                                  std::int64_t skew_secs);

// Checks key, timestamp window and the Ed25519 signature over the canonical string.
VerifyResult verify_signed_request(std::string_view path, std::string_view body,
                                   const SignedHeaders& headers, std::int64_t now_secs,
                                   std::int64_t skew_secs);

}  // namespace zilt::relay_server
