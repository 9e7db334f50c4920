#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "platform/shell/command_seam.hpp"

namespace zilt::gtk {

// The page function every event goes through; the page's transport defines it.
inline constexpr const char* kPageEventFunction = "__ziltEvent";
// The script message handler the page posts to.
inline constexpr const char* kMessageHandler = "zilt";

// JSON text safe to embed as a JavaScript expression: ASCII only (so no line
// separators survive), invalid UTF-8 replaced. It is data, never code.
std::string js_literal(const nlohmann::json& value);
std::string js_literal(const nlohmann::ordered_json& value);

// The script that hands one event to the page.
std::string event_script(const std::string& name, const nlohmann::json& payload);

// What the page's promise resolves with for one command: {"ok":true,"value":…}
// or {"ok":false,"error":…} where the error is the CommandError object or a
// plain text (unknown command, bad argument). The transport turns the second
// form into a rejection with that error itself.
nlohmann::ordered_json reply_envelope(const platform::InvokeReply& reply);

// The content-security policy sent with every page resource.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; "
    "font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'";

// Media type of a bundled file, by its extension.
std::string content_type_for(const std::string& path);

}  // namespace zilt::gtk
