#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace zilt::release {

struct ExtractLimits {
    std::uint64_t max_bytes = 1ull << 30;  // unpacked file contents together
    std::size_t max_entries = 20'000;
};

// Unpacks a gzip-compressed tar archive whose entries all lie in the folder
// `top` into `dest` (created; must not exist), `top` itself becoming `dest`.
// Refused: absolute names, "..", entries outside `top`, links that lead out of
// it, device nodes, fifos and sockets, and more than the limits. Permissions
// are kept without set-id bits; owners are not.
TextStatus extract_release(std::string_view archive, const std::filesystem::path& dest,
                           std::string_view top, const ExtractLimits& limits = {});

}  // namespace zilt::release
