#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// "POST\n" + path + "\n" + timestamp + "\n" + lowercase hex SHA-256 of the body.
std::string canonical_request(std::string_view path, std::string_view timestamp, std::string_view body);

// Checks key, timestamp window and the Ed25519 signature over the canonical string.
VerifyResult verify_signed_request(std::string_view path, std::string_view body, const SignedHeaders& headers,
                                   std::int64_t now_secs, std::int64_t skew_secs);

// Standard base64 with padding, decoding only canonical input (what the encoder would produce).
std::optional<std::string> decode_base64_canonical(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace zilt::relay_server
