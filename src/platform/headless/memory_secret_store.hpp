#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secrets/secret_store.hpp"

namespace zilt::headless {

// Secrets kept in memory for the life of the process (zilt-bridge --memory-secrets).
class MemorySecretStore : public platform::SecretStore {
  public:
    TextResult<std::optional<std::string>> get(const std::string& account) override;
    TextStatus set(const std::string& account, const std::string& text) override;
    TextStatus remove(const std::string& account) override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

}  // namespace zilt::headless
