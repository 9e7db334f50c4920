#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zilt::mac {

// The application identity in the output of `lsappinfo front`
// ("ASN:0x0-0x1d01d:" gives "ASN:0x0-0x1d01d"); nothing when the output has
// another shape.
std::optional<std::string> parse_front_identity(std::string_view output);

// What `lsappinfo info -only bundleid -only name ID` tells about an application.
struct AppInfo {
    std::string display_name;
    std::string bundle_id;
    bool operator==(const AppInfo&) const = default;
};
AppInfo parse_app_info(std::string_view output);

// The display name lower-cased, else the last dot-separated part of the bundle
// identifier lower-cased, else empty.
std::string process_name(const AppInfo& info);

}  // namespace zilt::mac
