#pragma once
#include <optional>
#include <string>

#include "base/result.hpp"

namespace zilt::platform {

// Generic-password store keyed by (service, account). Error texts are the
// facility's own descriptions ("Platform secure storage failure: …",
// "Couldn't access platform secure storage: …", "Data is not UTF-8 encoded").
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // Nothing (not an error) when the item is missing.
    virtual TextResult<std::optional<std::string>> get(const std::string& account) = 0;
    virtual TextStatus set(const std::string& account, const std::string& text) = 0;
    // A missing item counts as success.
    virtual TextStatus remove(const std::string& account) = 0;
};

}  // namespace zilt::platform
