#include "relay/relay_request.hpp"

namespace zilt::relay {

CmdResult<std::string> serialize_body(const nlohmann::json& body) {
    try {
        return body.dump();
    } catch (const nlohmann::json::exception& e) {
        // Only text that is not UTF-8 gets here; parsed arguments never carry it.
        return CmdResult<std::string>::failure(CommandError::json(e.what()));
    }
}

std::string base_url(std::string_view relay_url) {
    while (!relay_url.empty() && relay_url.back() == '/') relay_url.remove_suffix(1);
    return std::string(relay_url);
}

}  // namespace zilt::relay
