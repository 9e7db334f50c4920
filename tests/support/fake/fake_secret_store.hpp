#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/headless/memory_secret_store.hpp"

namespace zilt::fake {

// The in-memory store, where every operation can be told to fail for one
// account, or to wait like a keychain showing an unlock prompt.
class FakeSecretStore : public headless::MemorySecretStore {
  public:
    enum class Op { get, set, remove };

    TextResult<std::optional<std::string>> get(const std::string& account) override;
    TextStatus set(const std::string& account, const std::string& text) override;
    TextStatus remove(const std::string& account) override;

    void fail(Op op, const std::string& account, const std::string& text);
    void heal();
    // Every operation from now on waits until resume() or until `at_most` has
    // passed (so that code which blocks on it still ends, if late).
    void stall(std::chrono::milliseconds at_most);
    void resume();
    // The stored item, past any failure or stall.
    std::optional<std::string> peek(const std::string& account);
    void put(const std::string& account, const std::string& text);

  private:
    // The failure set for this operation, after waiting out a stall.
    std::optional<std::string> arrive(Op op, const std::string& account);
    std::mutex mutex_;
    std::condition_variable resumed_;
    std::optional<std::chrono::steady_clock::time_point> stalled_until_;
    std::map<std::pair<Op, std::string>, std::string> failures_;
};

}  // namespace zilt::fake
