#include "base/wipe.hpp"

#include <sodium.h>

namespace zilt {
namespace {

template <typename Json>
void wipe_all(Json& doc) {
    if (doc.is_string()) {
        wipe(doc.template get_ref<std::string&>());
    } else if (doc.is_structured()) {
        // Object keys cannot be reached for writing; the values hold the secrets.
        for (auto& item : doc) wipe_all(item);
    }
}

}  // namespace

void wipe_bytes(void* p, std::size_t n) noexcept {
    if (p && n) sodium_memzero(p, n);
}

void wipe(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

void wipe_strings(nlohmann::json& doc) { wipe_all(doc); }
void wipe_strings(nlohmann::ordered_json& doc) { wipe_all(doc); }

}  // namespace zilt
