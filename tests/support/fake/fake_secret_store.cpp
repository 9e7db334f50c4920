#include "support/fake/fake_secret_store.hpp"

namespace zilt::fake {

std::optional<std::string> FakeSecretStore::arrive(Op op, const std::string& account) {
    std::unique_lock lock(mutex_);
    while (stalled_until_ &&
           resumed_.wait_until(lock, *stalled_until_) != std::cv_status::timeout) {
    }
    stalled_until_.reset();
    const auto it = failures_.find({op, account});
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

TextResult<std::optional<std::string>> FakeSecretStore::get(const std::string& account) {
    if (auto f = arrive(Op::get, account))
        return TextResult<std::optional<std::string>>::failure(*f);
    return MemorySecretStore::get(account);
}

TextStatus FakeSecretStore::set(const std::string& account, const std::string& text) {
    if (auto f = arrive(Op::set, account)) return TextStatus::failure(*f);
    return MemorySecretStore::set(account, text);
}

TextStatus FakeSecretStore::remove(const std::string& account) {
    if (auto f = arrive(Op::remove, account)) return TextStatus::failure(*f);
    return MemorySecretStore::remove(account);
}

void FakeSecretStore::fail(Op op, const std::string& account, const std::string& text) {
    std::lock_guard lock(mutex_);
    failures_[{op, account}] = text;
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

std::optional<std::string> FakeSecretStore::peek(const std::string& account) {
    auto item = MemorySecretStore::get(account);
    return item.ok() ? item.value() : std::nullopt;
}

void FakeSecretStore::put(const std::string& account, const std::string& text) {
    (void)MemorySecretStore::set(account, text);
}

}  // namespace zilt::fake
