#pragma once
#include <optional>
#include <string>

#include "lib/command_error.hpp"
#include "platform/secrets/secret_store.hpp"

namespace zilt {

// The four entries everything persistent lives in.
namespace entry {
inline constexpr const char* kDeviceIdentity = "device-identity";
inline constexpr const char* kRoster = "roster";
inline constexpr const char* kClipGroup = "clip-group";
inline constexpr const char* kSettings = "settings";
}  // namespace entry

// Keychain primitives: read afresh every time, write whole entries, failures
// become keyring errors; a missing item is never an error.
class Keychain {
  public:
    explicit Keychain(platform::SecretStore& store) : store_(store) {}
    CmdResult<std::optional<std::string>> get(const std::string& account);
    CmdStatus set(const std::string& account, const std::string& text);
    CmdStatus remove(const std::string& account);

  private:
    platform::SecretStore& store_;
};

}  // namespace zilt
