#include "lib/identity.hpp"

#include <sodium.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/base64.hpp"

namespace zilt {
namespace {

constexpr const char* kAlgorithm = "ed25519-v1";

std::mutex& identity_mutex() {
    static std::mutex m;
    return m;
}

// The stored seed text, when the entry is a readable identity of our algorithm.
std::optional<std::string> stored_seed_text(const std::string& text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto alg = doc.find("algorithm");
    const auto pub = doc.find("publicKey");
    auto priv = doc.find("privateKey");
    if (alg == doc.end() || pub == doc.end() || priv == doc.end()) return std::nullopt;
    if (!alg->is_string() || !pub->is_string() || !priv->is_string()) return std::nullopt;
    if (alg->get<std::string>() != kAlgorithm) return std::nullopt;
    std::string seed = priv->get<std::string>();
    auto& held = priv->get_ref<std::string&>();
    sodium_memzero(held.data(), held.size());
    return seed;
}

}  // namespace

DeviceKey::DeviceKey(std::span<const std::uint8_t, kSeedBytes> seed) {
    std::copy(seed.begin(), seed.end(), seed_.begin());
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(public_key_.data(), sk.data(), seed_.data());
    sodium_memzero(sk.data(), sk.size());
}

DeviceKey::DeviceKey(DeviceKey&& other) noexcept : seed_(other.seed_), public_key_(other.public_key_) {
    sodium_memzero(other.seed_.data(), other.seed_.size());
}

DeviceKey::~DeviceKey() { sodium_memzero(seed_.data(), seed_.size()); }

std::string DeviceKey::public_key_b64() const { return base64::encode(public_key_); }

std::array<std::uint8_t, kSignatureBytes> DeviceKey::sign(std::span<const std::uint8_t> message) const {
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
            auto seed = base64::decode(*seed_text);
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
    nlohmann::ordered_json doc{{"algorithm", kAlgorithm}, {"publicKey", key.public_key_b64()},
                               {"privateKey", seed_b64}};
    sodium_memzero(seed_b64.data(), seed_b64.size());
    std::string text = doc.dump();
    auto& held = doc["privateKey"].get_ref<std::string&>();
    sodium_memzero(held.data(), held.size());
    auto written = keychain.set(entry::kDeviceIdentity, text);
    sodium_memzero(text.data(), text.size());
    if (!written) return R::failure(written.error());
    return key;
}

}  // namespace zilt
