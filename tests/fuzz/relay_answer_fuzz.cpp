// What the desktop makes of a relay's answer text: every command's shaping, and the text as it
// would be shown in an error.
#include <cstdint>
#include <string>

#include "base/utf8_text.hpp"
#include "relay/relay_responses.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (auto shape : {zilt::relay::seq_of_send, zilt::relay::recv_response, zilt::relay::on_count,
                       zilt::relay::listed_items}) {
        auto result = shape(text);
        // What the seam does with a result: write it out.
        if (result)
            (void)result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const std::string shown = zilt::text::display_text(zilt::text::utf8_lossy(text), 300);
    if (!zilt::text::valid_utf8(shown)) abort();
    return 0;
}
