#include "service/flat_json.hpp"

namespace zilt::relay_server {
namespace {

using nlohmann::json;

class FlatReader final : public nlohmann::json_sax<json> {
  public:
    json object;
    std::string error;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(std::move(v)); }
    bool binary(binary_t&) override { return fail("body is not valid JSON"); }
    bool start_object(std::size_t) override {
        if (depth_++ > 0) return fail("nested values are refused: body must be a flat JSON object");
        object = json::object();
        return true;
    }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        return fail(depth_ == 0 ? "body must be a JSON object"
                                : "nested values are refused: body must be a flat JSON object");
    }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail("body is not valid JSON");
    }

  private:
    bool value(json v) {
        if (depth_ == 0) return fail("body must be a JSON object");
        object[key_] = std::move(v);
        return true;
    }
    bool fail(const char* why) {
        if (error.empty()) error = why;
        return false;
    }

    int depth_ = 0;
    std::string key_;
};

}  // namespace

std::variant<json, std::string> parse_flat_object(std::string_view text) {
    FlatReader reader;
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
    } catch (const json::exception&) {
        ok = false;
    }
    if (!ok) return reader.error.empty() ? std::string("body is not valid JSON") : reader.error;
    return std::move(reader.object);
}

}  // namespace zilt::relay_server
