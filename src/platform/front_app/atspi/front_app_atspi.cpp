#include "platform/front_app/atspi/front_app_atspi.hpp"

#include <charconv>
#include <fstream>

#include "base/utf8_text.hpp"
#include "platform/front_app/linux_browsers.hpp"
#include "platform/front_app/page_address.hpp"

namespace zilt::atspi {
namespace {

// The process id at the end of a pin, or 0.
int pinned_pid(const std::string& pinned) {
    const auto colon = pinned.find(':');
    if (colon == std::string::npos) return 0;
    int pid = 0;
    const char* end = pinned.data() + pinned.size();
    const auto r = std::from_chars(pinned.data() + colon + 1, end, pid);
    return r.ec == std::errc() && r.ptr == end && pid > 0 ? pid : 0;
}

}  // namespace

FrontAppAtspi::FrontAppAtspi(AtspiBus& bus, std::chrono::milliseconds pin_limit,
                             std::chrono::milliseconds describe_limit)
    : bus_(bus), pin_limit_(pin_limit), describe_limit_(describe_limit) {}

std::optional<std::string> FrontAppAtspi::pin() { return bus_.pin(Clock::now() + pin_limit_); }

platform::FrontContext FrontAppAtspi::describe(const std::optional<std::string>& pinned) {
    if (!pinned) return {};
    const int pid = pinned_pid(*pinned);
    if (pid == 0) return {};
    const std::string command = platform::process_command(pid);
    const platform::LinuxBrowser* browser = platform::browser_by_process(command);

    platform::FrontContext context;
    context.process = browser ? std::string(browser->name) : text::lower(text::trim(command));
    const bool wants_address = browser && bus_.enabled();
    const auto frame = bus_.describe(*pinned, wants_address, Clock::now() + describe_limit_);
    // A frame that did not answer in time leaves the process name alone.
    if (!frame || !browser) return context;
    context.title = platform::title_without_browser_name(text::trim(frame->name), *browser);
    if (frame->address) context.url = platform::host_from_address(*frame->address);
    return context;
}

void FrontAppAtspi::set_page_addresses(bool on) { bus_.set_enabled(on); }

}  // namespace zilt::atspi
