#include "lib/roster_status.hpp"

#include "base/wipe.hpp"

namespace zilt {

std::string roster_status_line(const std::optional<std::string>& stored_roster) {
    if (!stored_roster) return kNotPaired;
    // The roster holds session keys: read it with the wiping reader.
    const auto roster = SecretJson::parse(*stored_roster, nullptr, false);
    if (!roster.is_array()) return kNotPaired;
    for (const auto& entry : roster) {
        if (!entry.is_object()) continue;
        const auto role = entry.find("role");
        const auto label = entry.find("label");
        if (role == entry.end() || *role != "master") continue;
        if (label == entry.end() || !label->is_string()) continue;
        const auto& text = label->get_ref<const SecretString&>();
        if (text.empty()) continue;
        return "Linked to " + std::string(text.data(), text.size());
    }
    return kNotPaired;
}

}  // namespace zilt
