#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zilt::platform {

// What the person was looking at when they pressed the hotkey.
struct FrontContext {
    std::string process;             // display name, lower-cased; empty when unknown
    std::string title;               // active tab title of a known browser, trimmed; else empty
    std::optional<std::string> url;  // host[:port] of the active tab, or nothing

    nlohmann::ordered_json to_json() const {
        return {{"process", process},
                {"title", title},
                {"url", url ? nlohmann::ordered_json(*url) : nullptr}};
    }
    bool operator==(const FrontContext&) const = default;
};

// The front application, read in two steps: a quick pin inside the hotkey
// handler (before the popup takes the front), and a slower description of the
// pinned application on a background thread.
class FrontApp {
  public:
    virtual ~FrontApp() = default;
    // At most about 800 ms; nothing when the front application cannot be identified.
    virtual std::optional<std::string> pin() = 0;
    // Never fails: whatever cannot be learned stays empty.
    virtual FrontContext describe(const std::optional<std::string>& pinned) = 0;
    // Whether browsers are asked for the address of the page they show
    // (the person's setting); without it, a tab is known by its title alone.
    virtual void set_page_addresses(bool /*on*/) {}
};

// Where browsers tell the address of the page they show.
class PageAddresses {
  public:
    virtual ~PageAddresses() = default;
    // Switched on, browsers are asked to serve their pages' addresses for as
    // long as it stays on; off, nothing is read.
    virtual void set_enabled(bool on) = 0;
    virtual bool enabled() const = 0;
    // The address, as the browser reports it, of the page in process `pid`'s
    // window titled `window_title` (or its active window). Bounded in time;
    // nothing when off, unknown or late.
    virtual std::optional<std::string> address(int pid, std::string_view window_title) = 0;
};

}  // namespace zilt::platform
