#include "lib/secure_storage.hpp"

namespace zilt {

CmdResult<std::optional<std::string>> Keychain::get(const std::string& account) {
    auto r = store_.get(account);
    if (!r) return CmdResult<std::optional<std::string>>::failure(CommandError::keyring(r.error()));
    return std::move(r).value();
}

CmdStatus Keychain::set(const std::string& account, const std::string& text) {
    auto r = store_.set(account, text);
    if (!r) return CmdStatus::failure(CommandError::keyring(r.error()));
    return {};
}

CmdStatus Keychain::remove(const std::string& account) {
    auto r = store_.remove(account);
    if (!r) return CmdStatus::failure(CommandError::keyring(r.error()));
    return {};
}

}  // namespace zilt
