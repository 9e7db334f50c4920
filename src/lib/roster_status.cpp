#include "lib/roster_status.hpp"

#include <nlohmann/json.hpp>

namespace zilt {

std::string roster_status_line(const std::optional<std::string>& stored_roster) {
    if (!stored_roster) return kNotPaired;
    const auto roster = nlohmann::json::parse(*stored_roster, nullptr, false);
    if (!roster.is_array()) return kNotPaired;
    for (const auto& entry : roster) {
        if (!entry.is_object()) continue;
        const auto role = entry.find("role");
        const auto label = entry.find("label");
        if (role == entry.end() || *role != "master") continue;
        if (label == entry.end() || !label->is_string() ||
            label->get_ref<const std::string&>().empty())
            continue;
        return "Linked to " + label->get<std::string>();
    }
    return kNotPaired;
}

}  // namespace zilt
