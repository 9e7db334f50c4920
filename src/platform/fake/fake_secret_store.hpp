#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.hpp"

namespace zilt::fake {

// In-memory secret store; every operation can be told to fail for one account.
class FakeSecretStore : public platform::SecretStore {
  public:
    enum class Op { get, set, remove };

    TextResult<std::optional<std::string>> get(const std::string& account) override;
    TextStatus set(const std::string& account, const std::string& text) override;
    TextStatus remove(const std::string& account) override;

    void fail(Op op, const std::string& account, const std::string& text);
    void heal();
    std::optional<std::string> peek(const std::string& account) const;
    void put(const std::string& account, const std::string& text);

  private:
    std::optional<std::string> failure(Op op, const std::string& account) const;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
    std::map<std::pair<Op, std::string>, std::string> failures_;
};

}  // namespace zilt::fake
