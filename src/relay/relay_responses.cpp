#include "relay/relay_responses.hpp"

#include <optional>

namespace zilt::relay {
namespace {

using ordered_json = nlohmann::ordered_json;
using R = CmdResult<ordered_json>;

// Parsing into ordered_json keeps the relay's key order for values passed on unchanged.
CmdResult<ordered_json> parse(const std::string& text) {
    try {
        return ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return R::failure(CommandError::json(e.what()));
    }
}

// nlohmann reads -1 as an integer and 2.0 as a float: only a JSON integer >= 0 counts.
std::optional<std::uint64_t> as_unsigned(const ordered_json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

const ordered_json* member(const ordered_json& doc, const char* key) {
    if (!doc.is_object()) return nullptr;
    const auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

}  // namespace

CmdResult<ordered_json> seq_of_send(const std::string& text) {
    auto doc = parse(text);
    if (!doc) return doc;
    const auto* seq = member(doc.value(), "seq");
    const auto value = seq ? as_unsigned(*seq) : std::nullopt;
    if (!value) return R::failure(CommandError::relay("no seq in response"));
    return ordered_json(*value);
}

CmdResult<ordered_json> recv_response(const std::string& text) {
    auto doc = parse(text);
    if (!doc) return doc;
    auto bad = [](const std::string& what) { return R::failure(CommandError::json(what)); };
    if (!doc.value().is_object()) return bad("expected a RecvResponse object");

    const auto* frames = member(doc.value(), "frames");
    if (!frames) return bad("missing field frames");
    if (!frames->is_array()) return bad("frames must be a list");
    const auto* cursor = member(doc.value(), "cursor");
    if (!cursor) return bad("missing field cursor");
    const auto cursor_value = as_unsigned(*cursor);
    if (!cursor_value) return bad("cursor must be a non-negative integer");

    ordered_json out_frames = ordered_json::array();
    for (std::size_t i = 0; i < frames->size(); ++i) {
        const auto& f = (*frames)[i];
        const std::string where = "frames[" + std::to_string(i) + "]";
        if (!f.is_object()) return bad(where + " must be an object");
        const auto* seq = member(f, "seq");
        if (!seq) return bad("missing field seq in " + where);
        const auto seq_value = as_unsigned(*seq);
        if (!seq_value) return bad(where + ".seq must be a non-negative integer");
        const auto* frame = member(f, "frame");
        if (!frame) return bad("missing field frame in " + where);
        if (!frame->is_string()) return bad(where + ".frame must be text");
        ordered_json entry = ordered_json::object();
        entry["seq"] = *seq_value;
        entry["frame"] = *frame;
        out_frames.push_back(std::move(entry));
    }
    ordered_json out = ordered_json::object();
    out["frames"] = std::move(out_frames);
    out["cursor"] = *cursor_value;
    return out;
}

CmdResult<ordered_json> on_count(const std::string& text) {
    auto doc = parse(text);
    if (!doc) return doc;
    const auto* count = member(doc.value(), "onCount");
    return ordered_json(count ? as_unsigned(*count).value_or(0) : 0);
}

CmdResult<ordered_json> listed_items(const std::string& text) {
    auto doc = parse(text);
    if (!doc) return doc;
    const auto* items = member(doc.value(), "items");
    return items ? *items : ordered_json::array();
}

}  // namespace zilt::relay
