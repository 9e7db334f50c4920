#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"

namespace zilt::relay {

// What each command makes of a 2xx answer's text; the error says what was wrong with it.
TextResult<nlohmann::ordered_json> seq_of_send(const std::string& text);
// Exactly {frames: [{seq, frame}...], cursor}; anything else the relay adds is dropped.
TextResult<nlohmann::ordered_json> recv_response(const std::string& text);
// 0 unless `onCount` is a non-negative integer.
TextResult<nlohmann::ordered_json> on_count(const std::string& text);
// `items` unchanged, or an empty list when there is none.
TextResult<nlohmann::ordered_json> listed_items(const std::string& text);

}  // namespace zilt::relay
