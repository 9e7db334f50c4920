#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/updater/updater.hpp"

namespace zilt::release {

// Where this program runs, as the feed names it.
struct FeedPlatform {
    std::string target = "linux";
    std::string arch;  // the machine's, e.g. "x86_64"
    std::string bundle_type = "tarball";
    std::string current_version;
};

// The endpoint template with "{{target}}", "{{arch}}", "{{current_version}}" and
// "{{bundle_type}}" replaced, also in their percent-encoded forms.
std::string expand_endpoint(std::string_view endpoint, const FeedPlatform& where);

// The release a manifest offers when it is newer than the running version,
// else none. The platform entry is looked up as "target-arch-bundle_type",
// then "target-arch", then the top-level url and signature.
TextResult<std::optional<platform::Release>> read_manifest(std::string_view body,
                                                           const FeedPlatform& where);

// True for an absolute http or https URL.
bool is_http_url(std::string_view url);

}  // namespace zilt::release
