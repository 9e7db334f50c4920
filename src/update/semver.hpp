#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zilt::release {

// A semantic version (semver.org 2.0.0): MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0, >0 by precedence; build metadata is ignored and a pre-release orders
// below its release.
int compare(const SemVer& a, const SemVer& b);

}  // namespace zilt::release
