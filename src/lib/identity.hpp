#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "lib/command_error.hpp"
#include "lib/secure_storage.hpp"

namespace zilt {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// The device's Ed25519 signing key. Holds the seed only while it lives and
// wipes it on destruction.
class DeviceKey {
  public:
    explicit DeviceKey(std::span<const std::uint8_t, kSeedBytes> seed);
    ~DeviceKey();
    DeviceKey(DeviceKey&& other) noexcept;
    DeviceKey(const DeviceKey&) = delete;
    DeviceKey& operator=(const DeviceKey&) = delete;
    DeviceKey& operator=(DeviceKey&&) = delete;

    const std::array<std::uint8_t, kPublicKeyBytes>& public_key() const { return public_key_; }
    std::string public_key_b64() const;
    std::array<std::uint8_t, kSignatureBytes> sign(std::span<const std::uint8_t> message) const;

  private:
    std::array<std::uint8_t, kSeedBytes> seed_{};
    std::array<std::uint8_t, kPublicKeyBytes> public_key_{};
};

// Reads the stored identity, creating and storing a new one when there is none
// (or the stored one is foreign or unreadable). Concurrent callers are
// serialized so two first uses cannot create two keys.
CmdResult<DeviceKey> load_or_create_identity(Keychain& keychain);

}  // namespace zilt
