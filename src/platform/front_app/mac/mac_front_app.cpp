#include "platform/front_app/mac/mac_front_app.hpp"

#include "platform/front_app/mac/browser_tab.hpp"
#include "platform/front_app/mac/lsappinfo.hpp"

namespace zilt::mac {

MacFrontApp::MacFrontApp(platform::ToolRunner& tools, std::string lsappinfo, std::string osascript)
    : tools_(tools), lsappinfo_(std::move(lsappinfo)), osascript_(std::move(osascript)) {}

std::optional<std::string> MacFrontApp::pin() {
    const auto out = tools_.run(lsappinfo_, {"front"}, kLsappinfoLimit);
    return out ? parse_front_identity(*out) : std::nullopt;
}

platform::FrontContext MacFrontApp::describe(const std::optional<std::string>& pinned) {
    platform::FrontContext context;
    if (!pinned) return context;
    const auto info_out = tools_.run(
        lsappinfo_, {"info", "-only", "bundleid", "-only", "name", *pinned}, kLsappinfoLimit);
    if (!info_out) return context;
    const AppInfo info = parse_app_info(*info_out);
    context.process = process_name(info);

    const auto row = browser_for(info.bundle_id);
    if (!row) return context;
    const auto answer =
        tools_.run(osascript_, {"-e", active_tab_script(info.bundle_id, *row)}, kOsascriptLimit);
    if (!answer) return context;
    const TabAnswer tab = parse_tab_answer(*answer);
    context.title = tab.title;
    context.url = host_from_address(tab.address);
    return context;
}

}  // namespace zilt::mac
