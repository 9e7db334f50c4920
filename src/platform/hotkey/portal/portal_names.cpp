#include "platform/hotkey/portal/portal_names.hpp"

#include <sodium.h>

#include <array>

namespace zilt::portal {

std::string request_token(std::string_view prefix) {
    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token(prefix);
    for (unsigned char b : random) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

std::string sender_path_part(std::string_view unique_name) {
    if (!unique_name.empty() && unique_name.front() == ':') unique_name.remove_prefix(1);
    std::string out(unique_name);
    for (char& c : out)
        if (c == '.') c = '_';
    return out;
}

std::string request_path(std::string_view unique_name, std::string_view token) {
    return std::string(kPortalPath) + "/request/" + sender_path_part(unique_name) + "/" +
           std::string(token);
}

std::string preferred_trigger(const Accelerator& accel) {
    return spell_accelerator(accel, {"CTRL+", "ALT+", "SHIFT+", "LOGO+"});
}

}  // namespace zilt::portal
