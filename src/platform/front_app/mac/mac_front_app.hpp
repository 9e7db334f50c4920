#pragma once
#include <chrono>
#include <string>

#include "platform/front_app/front_app.hpp"
#include "platform/tools/tool_runner.hpp"

namespace zilt::mac {

// The front application on macOS, read through Launch Services (`lsappinfo`)
// and, for a known browser, an AppleScript asking for the active tab.
class MacFrontApp : public platform::FrontApp {
  public:
    static constexpr std::chrono::milliseconds kLsappinfoLimit{800};
    static constexpr std::chrono::milliseconds kOsascriptLimit{1500};

    explicit MacFrontApp(platform::ToolRunner& tools, std::string lsappinfo = "/usr/bin/lsappinfo",
                         std::string osascript = "/usr/bin/osascript");

    std::optional<std::string> pin() override;
    platform::FrontContext describe(const std::optional<std::string>& pinned) override;

  private:
    platform::ToolRunner& tools_;
    std::string lsappinfo_;
    std::string osascript_;
};

}  // namespace zilt::mac
