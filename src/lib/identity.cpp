#include "lib/identity.hpp"

#include <sodium.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/base64.hpp"
#include "base/wipe.hpp"

namespace zilt {
namespace {

constexpr const char* kAlgorithm = "ed25519-v1";

std::mutex& identity_mutex() {
    static std::mutex m;
    return m;
}

// The stored seed text, when the entry is a readable identity of our algorithm.
// Parsed into wiping buffers: the parser's own copies of the seed go with them.
std::optional<SecretString> stored_seed_text(const std::string& text) {
    const auto doc = SecretJson::parse(text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto alg = doc.find("algorithm");
    const auto pub = doc.find("publicKey");
    const auto priv = doc.find("privateKey");
    if (alg == doc.end() || pub == doc.end() || priv == doc.end()) return std::nullopt;
    if (!alg->is_string() || !pub->is_string() || !priv->is_string()) return std::nullopt;
    if (alg->get_ref<const SecretString&>() != kAlgorithm) return std::nullopt;
    return priv->get_ref<const SecretString&>();
}

// The stored entry, written by hand: base64 needs no escaping, and the JSON
// serialiser would leave the seed in buffers of its own.
std::string identity_text(const std::string& public_b64, const std::string& seed_b64) {
    const std::string_view parts[] = {R"({"algorithm":")",
                                      kAlgorithm,
                                      R"(","publicKey":")",
                                      public_b64,
                                      R"(","privateKey":")",
                                      seed_b64,
                                      R"("})"};
    std::size_t size = 0;
    for (auto part : parts) size += part.size();
    std::string out;
    out.reserve(size);  // one buffer: growing would free copies of the seed unwiped
    for (auto part : parts) out += part;
    return out;
}

}  // namespace

DeviceKey::DeviceKey(std::span<const std::uint8_t, kSeedBytes> seed) {
    std::copy(seed.begin(), seed.end(), seed_.begin());
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(public_key_.data(), sk.data(), seed_.data());
    sodium_memzero(sk.data(), sk.size());
}

DeviceKey::DeviceKey(DeviceKey&& other) noexcept
    : seed_(other.seed_), public_key_(other.public_key_) {
    sodium_memzero(other.seed_.data(), other.seed_.size());
}

DeviceKey::~DeviceKey() { sodium_memzero(seed_.data(), seed_.size()); }

std::string DeviceKey::public_key_b64() const { return base64::encode(public_key_); }

std::array<std::uint8_t, kSignatureBytes> DeviceKey::sign(
    std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    std::array<std::uint8_t, kPublicKeyBytes> pk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed_.data());
    std::array<std::uint8_t, kSignatureBytes> sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    sodium_memzero(sk.data(), sk.size());
    return sig;
}

CmdResult<DeviceKey> load_or_create_identity(Keychain& keychain) {
    using R = CmdResult<DeviceKey>;
    if (sodium_init() < 0) return R::failure(CommandError::crypto("libsodium unavailable"));
    std::lock_guard lock(identity_mutex());

    auto stored = keychain.get(entry::kDeviceIdentity);
    if (!stored) return R::failure(stored.error());
    if (stored.value()) {
        auto seed_text = stored_seed_text(*stored.value());
        sodium_memzero(stored.value()->data(), stored.value()->size());
        if (seed_text) {
            auto seed = base64::decode(std::string_view(seed_text->data(), seed_text->size()));
            sodium_memzero(seed_text->data(), seed_text->size());
            if (!seed) return R::failure(CommandError::crypto("bad stored key: " + seed.error()));
            auto& bytes = seed.value();
            if (bytes.size() != kSeedBytes) {
                sodium_memzero(bytes.data(), bytes.size());
                return R::failure(CommandError::crypto("stored key wrong length"));
            }
            DeviceKey key(std::span<const std::uint8_t, kSeedBytes>(bytes.data(), kSeedBytes));
            sodium_memzero(bytes.data(), bytes.size());
            return key;
        }
    }

    std::array<std::uint8_t, kSeedBytes> seed{};
    randombytes_buf(seed.data(), seed.size());
    DeviceKey key(seed);
    std::string seed_b64 = base64::encode(seed);
    sodium_memzero(seed.data(), seed.size());
    std::string text = identity_text(key.public_key_b64(), seed_b64);
    sodium_memzero(seed_b64.data(), seed_b64.size());
    auto written = keychain.set(entry::kDeviceIdentity, text);
    sodium_memzero(text.data(), text.size());
    if (!written) return R::failure(written.error());
    return key;
}

}  // namespace zilt
