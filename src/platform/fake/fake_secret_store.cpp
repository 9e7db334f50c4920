#include "platform/fake/fake_secret_store.hpp"

namespace zilt::fake {

std::optional<std::string> FakeSecretStore::failure(Op op, const std::string& account) const {
    const auto it = failures_.find({op, account});
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

TextResult<std::optional<std::string>> FakeSecretStore::get(const std::string& account) {
    std::unique_lock lock(mutex_);
    wait_if_stalled(lock);
    if (auto f = failure(Op::get, account))
        return TextResult<std::optional<std::string>>::failure(*f);
    const auto it = items_.find(account);
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

TextStatus FakeSecretStore::set(const std::string& account, const std::string& text) {
    std::unique_lock lock(mutex_);
    wait_if_stalled(lock);
    if (auto f = failure(Op::set, account)) return TextStatus::failure(*f);
    items_[account] = text;
    return {};
}

TextStatus FakeSecretStore::remove(const std::string& account) {
    std::unique_lock lock(mutex_);
    wait_if_stalled(lock);
    if (auto f = failure(Op::remove, account)) return TextStatus::failure(*f);
    items_.erase(account);
    return {};
}

void FakeSecretStore::fail(Op op, const std::string& account, const std::string& text) {
    std::lock_guard lock(mutex_);
    failures_[{op, account}] = text;
}

void FakeSecretStore::wait_if_stalled(std::unique_lock<std::mutex>& lock) {
    while (stalled_until_ &&
           resumed_.wait_until(lock, *stalled_until_) != std::cv_status::timeout) {
    }
    stalled_until_.reset();
}

void FakeSecretStore::stall(std::chrono::milliseconds at_most) {
    std::lock_guard lock(mutex_);
    stalled_until_ = std::chrono::steady_clock::now() + at_most;
}

void FakeSecretStore::resume() {
    std::lock_guard lock(mutex_);
    stalled_until_.reset();
    resumed_.notify_all();
}

void FakeSecretStore::heal() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

std::optional<std::string> FakeSecretStore::peek(const std::string& account) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void FakeSecretStore::put(const std::string& account, const std::string& text) {
    std::lock_guard lock(mutex_);
    items_[account] = text;
}

}  // namespace zilt::fake
