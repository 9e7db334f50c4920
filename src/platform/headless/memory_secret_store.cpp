#include "platform/headless/memory_secret_store.hpp"

namespace zilt::headless {

TextResult<std::optional<std::string>> MemorySecretStore::get(const std::string& account) {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(account);
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

TextStatus MemorySecretStore::set(const std::string& account, const std::string& text) {
    std::lock_guard lock(mutex_);
    items_[account] = text;
    return {};
}

TextStatus MemorySecretStore::remove(const std::string& account) {
    std::lock_guard lock(mutex_);
    items_.erase(account);
    return {};
}

}  // namespace zilt::headless
