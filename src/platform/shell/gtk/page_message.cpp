#include "platform/shell/gtk/page_message.hpp"

#include <cmath>
#include <cstring>

#include "platform/shell/gtk/page_script.hpp"

namespace zilt::gtk {
namespace {

constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

// A property or element, released when it goes out of scope.
struct Held {
    explicit Held(JSCValue* v) : value(v) {}
    ~Held() {
        if (value) g_object_unref(value);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    JSCValue* value;
};

nlohmann::json number(double d) {
    if (!std::isfinite(d)) return nullptr;
    if (std::trunc(d) == d && std::fabs(d) <= kLargestExactInteger) {
        if (d >= 0) return static_cast<std::uint64_t>(d);
        return static_cast<std::int64_t>(d);
    }
    return d;
}

nlohmann::json text(JSCValue* value) {
    char* raw = jsc_value_to_string(value);
    if (!raw) return "";
    const std::size_t n = std::strlen(raw);
    nlohmann::json out = std::string(raw, n);
    wipe_bytes(raw, n);
    g_free(raw);
    return out;
}

// Whether a value is left out of an object, as JSON.stringify leaves it.
bool skipped(JSCValue* value) {
    return jsc_value_is_undefined(value) || jsc_value_is_function(value);
}

bool read(JSCValue* value, int depth, nlohmann::json& out) {
    if (jsc_value_is_undefined(value) || jsc_value_is_null(value) || jsc_value_is_function(value)) {
        out = nullptr;
        return true;
    }
    if (jsc_value_is_boolean(value)) {
        out = static_cast<bool>(jsc_value_to_boolean(value));
        return true;
    }
    if (jsc_value_is_number(value)) {
        out = number(jsc_value_to_double(value));
        return true;
    }
    if (jsc_value_is_string(value)) {
        out = text(value);
        return true;
    }
    if (!jsc_value_is_object(value) || depth >= kMaxMessageDepth) return false;

    if (jsc_value_is_array(value)) {
        Held length(jsc_value_object_get_property(value, "length"));
        const double n = length.value ? jsc_value_to_double(length.value) : 0;
        out = nlohmann::json::array();
        for (guint i = 0; i < n; ++i) {
            Held element(jsc_value_object_get_property_at_index(value, i));
            nlohmann::json item;
            if (!element.value || !read(element.value, depth + 1, item)) return false;
            out.push_back(std::move(item));
        }
        return true;
    }

    out = nlohmann::json::object();
    gchar** names = jsc_value_object_enumerate_properties(value);
    bool ok = true;
    for (gchar** name = names; ok && name && *name; ++name) {
        Held property(jsc_value_object_get_property(value, *name));
        if (!property.value || skipped(property.value)) continue;
        nlohmann::json item;
        ok = read(property.value, depth + 1, item);
        if (ok) out[*name] = std::move(item);
    }
    g_strfreev(names);
    return ok;
}

}  // namespace

std::optional<nlohmann::json> read_page_value(JSCValue* value) {
    nlohmann::json out;
    if (!value || !read(value, 0, out)) {
        wipe_strings(out);
        return std::nullopt;
    }
    return std::optional<nlohmann::json>(std::move(out));  // a copy would free its texts unwiped
}

SecretString wiping_dump(const nlohmann::ordered_json& value) {
    SecretString text;
    nlohmann::detail::serializer<nlohmann::ordered_json> write(
        nlohmann::detail::output_adapter<char, SecretString>(text), ' ',
        nlohmann::ordered_json::error_handler_t::replace);
    write.dump(value, false, false, 0);
    return text;
}

SecretString reply_text(platform::InvokeReply reply) {
    auto envelope = reply_envelope(reply);
    wipe_strings(reply.value);
    auto text = wiping_dump(envelope);
    wipe_strings(envelope);
    return text;
}

}  // namespace zilt::gtk
