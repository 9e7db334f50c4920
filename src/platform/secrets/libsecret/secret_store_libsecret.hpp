#pragma once
#include <chrono>
#include <string>

#include "platform/secrets/secret_store.hpp"

namespace zilt::secret_service {

// Secret Service items (GNOME Keyring, KWallet) with the attributes
// service=<service> and account=<entry name>.
class LibsecretStore : public platform::SecretStore {
  public:
    explicit LibsecretStore(std::string service,
                            std::chrono::milliseconds call_limit = std::chrono::seconds(15));
    TextResult<std::optional<std::string>> get(const std::string& account) override;
    TextStatus set(const std::string& account, const std::string& text) override;
    TextStatus remove(const std::string& account) override;

  private:
    std::string service_;
    std::chrono::milliseconds limit_;
};

}  // namespace zilt::secret_service
