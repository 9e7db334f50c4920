#include "base/base64.hpp"

#include <sodium.h>

namespace zilt::base64 {

std::string encode(std::span<const std::uint8_t> bytes) {
    const auto variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // drop the terminator libsodium writes
    return out;
}

std::string encode(std::string_view bytes) {
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TextResult<std::vector<std::uint8_t>> decode(std::string_view text) {
    using R = TextResult<std::vector<std::uint8_t>>;
    if (text.size() % 4 != 0) return R::failure("invalid length " + std::to_string(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/';
        const bool pad = c == '=' && i + 2 >= text.size();
        if (!alpha && !pad)
            return R::failure("invalid symbol '" + std::string(1, c) + "' at offset " +
                              std::to_string(i));
    }
    // Nothing to decode; libsodium must not be handed the empty buffer's null pointer.
    if (text.empty()) return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // The decoded bytes may be key material: nothing of them stays behind on a failure.
    const auto fail = [&out](const char* why) {
        sodium_memzero(out.data(), out.size());
        return R::failure(why);
    };
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail("invalid padding");
    sodium_memzero(out.data() + len, out.size() - len);
    out.resize(len);
    // libsodium tolerates non-zero unused bits; canonical input round-trips
    // exactly. The round trip is a copy of the input, wiped like it.
    std::string again = encode(out);
    const bool canonical = again == text;
    sodium_memzero(again.data(), again.size());
    if (!canonical) return fail("non-canonical encoding");
    return out;
}

}  // namespace zilt::base64
