#include "platform/shell/gtk/page_script.hpp"

namespace zilt::gtk {

std::string js_literal(const nlohmann::json& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string js_literal(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string event_script(const std::string& name, const nlohmann::json& payload) {
    return std::string("window.") + kPageEventFunction + "(" + js_literal(nlohmann::json(name)) +
           "," + js_literal(payload) + ");";
}

nlohmann::ordered_json reply_envelope(const platform::InvokeReply& reply) {
    using platform::InvokeReply;
    if (reply.kind == InvokeReply::Kind::ok) return {{"ok", true}, {"value", reply.value}};
    return {{"ok", false}, {"error", reply.value}};
}

std::string content_type_for(const std::string& path) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [ext, type] : types) {
        const std::string e(ext);
        if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0)
            return type;
    }
    return "application/octet-stream";
}

}  // namespace zilt::gtk
