#pragma once
#include "platform/updater/updater.hpp"

namespace zilt::update {

// For programs that are not an installed release (the developer tools): every
// operation fails with one clear text.
class NoUpdater : public platform::Updater {
  public:
    TextResult<std::optional<platform::Release>> check(platform::Deadline) override {
        return TextResult<std::optional<platform::Release>>::failure(kText);
    }
    TextResult<std::string> download(const platform::Release&, platform::Deadline) override {
        return TextResult<std::string>::failure(kText);
    }
    TextStatus install(const platform::Release&, const std::string&) override {
        return TextStatus::failure(kText);
    }
    TextStatus restart() override { return TextStatus::failure(kText); }

  private:
    static constexpr const char* kText = "this program has no update feed";
};

}  // namespace zilt::update
