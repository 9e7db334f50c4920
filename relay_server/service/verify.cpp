#include "service/verify.hpp"

#include <sodium.h>

#include <array>
#include <charconv>

#include "base/base64.hpp"

namespace zilt::relay_server {

namespace {

VerifyResult refused(std::string reason) { return VerifyResult{false, std::move(reason), {}}; }

// Decimal seconds without sign; at most 15 digits keeps the arithmetic far from overflow.
std::optional<std::int64_t> parse_timestamp(const std::string& text) {
    if (text.empty() || text.size() > 15) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    return value;
}

}  // namespace

VerifyResult check_signed_headers(const SignedHeaders& headers, std::int64_t now_secs,
                                  std::int64_t skew_secs) {
    if (!headers.pubkey) return refused("missing X-Device-Pubkey");
    if (!headers.timestamp) return refused("missing X-Timestamp");
    if (!headers.signature) return refused("missing X-Signature");

    const auto key = base64::decode(*headers.pubkey);
    if (!key || key.value().size() != crypto_sign_PUBLICKEYBYTES)
        return refused("X-Device-Pubkey must be base64 of a 32-byte key");

    auto ts = parse_timestamp(*headers.timestamp);
    if (!ts) return refused("X-Timestamp must be whole seconds since the epoch");
    if (*ts < now_secs - skew_secs || *ts > now_secs + skew_secs)
        return refused("X-Timestamp outside the allowed window");

    const auto sig = base64::decode(*headers.signature);
    if (!sig || sig.value().size() != crypto_sign_BYTES)
        return refused("X-Signature must be base64 of a 64-byte signature");
    return VerifyResult{true, {}, *headers.pubkey};
}

VerifyResult verify_signed_request(std::string_view path, std::string_view body,
                                   const SignedHeaders& headers, std::int64_t now_secs,
                                   std::int64_t skew_secs) {
    VerifyResult checked = check_signed_headers(headers, now_secs, skew_secs);
    if (!checked.ok) return checked;
    const auto key = base64::decode(*headers.pubkey);
    const auto sig = base64::decode(*headers.signature);

    const std::string canonical = relay_wire::canonical_string(path, *headers.timestamp, body);
    if (crypto_sign_verify_detached(sig.value().data(),
                                    reinterpret_cast<const unsigned char*>(canonical.data()),
                                    canonical.size(), key.value().data()) != 0)
        return refused("signature does not verify");

    return checked;
}

}  // namespace zilt::relay_server
