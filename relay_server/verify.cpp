#include "verify.hpp"

#include <sodium.h>

#include <array>
#include <charconv>

namespace zilt::relay_server {

std::string encode_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> decode_base64_canonical(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  // Re-encoding rules out stray padding bits, so one key has exactly one accepted spelling.
  if (encode_base64(out) != text) return std::nullopt;
  return out;
}

std::string canonical_request(std::string_view path, std::string_view timestamp, std::string_view body) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(body.data()), body.size());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  std::string out;
  out.reserve(5 + path.size() + 1 + timestamp.size() + 1 + 64);
  out.append("POST\n").append(path).append("\n").append(timestamp).append("\n").append(hex.data(), 64);
  return out;
}

namespace {

VerifyResult refused(std::string reason) { return VerifyResult{false, std::move(reason), {}}; }

// Decimal seconds without sign; at most 15 digits keeps the arithmetic far from overflow.
std::optional<std::int64_t> parse_timestamp(const std::string& text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text[0] == '-' || text[0] == '+') return std::nullopt;
  return value;
}

}  // namespace

VerifyResult verify_signed_request(std::string_view path, std::string_view body, const SignedHeaders& headers,
                                   std::int64_t now_secs, std::int64_t skew_secs) {
  if (!headers.pubkey) return refused("missing X-Device-Pubkey");
  if (!headers.timestamp) return refused("missing X-Timestamp");
  if (!headers.signature) return refused("missing X-Signature");

  auto key = decode_base64_canonical(*headers.pubkey);
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES)
    return refused("X-Device-Pubkey must be base64 of a 32-byte key");

  auto ts = parse_timestamp(*headers.timestamp);
  if (!ts) return refused("X-Timestamp must be whole seconds since the epoch");
  if (*ts < now_secs - skew_secs || *ts > now_secs + skew_secs) return refused("X-Timestamp outside the allowed window");

  auto sig = decode_base64_canonical(*headers.signature);
  if (!sig || sig->size() != crypto_sign_BYTES) return refused("X-Signature must be base64 of a 64-byte signature");

  const std::string canonical = canonical_request(path, *headers.timestamp, body);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                  reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(),
                                  reinterpret_cast<const unsigned char*>(key->data())) != 0)
    return refused("signature does not verify");

  return VerifyResult{true, {}, *headers.pubkey};
}

}  // namespace zilt::relay_server
