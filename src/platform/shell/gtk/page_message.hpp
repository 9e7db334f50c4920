#pragma once
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "base/wipe.hpp"
#include "platform/shell/command_seam.hpp"

namespace zilt::gtk {

// Nesting the page's messages never need; deeper (or a cycle) is refused.
inline constexpr int kMaxMessageDepth = 32;

// What the page posted, read from its JavaScript value as JSON.stringify would
// see it (undefined and functions left out of objects and null in arrays,
// whole numbers as integers, NaN and infinities null), without making JSON
// text of it: a parser's buffers would keep the passwords messages carry.
// Texts pass through GLib copies that are wiped before they are freed.
// Nothing when the value nests deeper than kMaxMessageDepth.
std::optional<nlohmann::json> read_page_value(JSCValue* value);

// A reply as JSON text whose buffers are wiped when they grow or go.
SecretString wiping_dump(const nlohmann::ordered_json& value);

// What the page's promise resolves with for one command (reply_envelope), as
// that JSON text; the reply's own texts are wiped on the way.
SecretString reply_text(platform::InvokeReply reply);

}  // namespace zilt::gtk
