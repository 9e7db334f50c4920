#include "relay/relay_responses.hpp"

#include <optional>

#include "relay_wire/wire.hpp"

namespace zilt::relay {
namespace {

using ordered_json = nlohmann::ordered_json;
using R = CmdResult<ordered_json>;

// Copying, comparing and writing a JSON value recurse once per level: an answer of
// 400 KB of "[[[[" would exhaust the stack long after parsing it. The relay refuses
// bodies nested deeper than this, and so does the client before building anything.
constexpr int kMaxAnswerDepth = 32;

bool nested_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// Parsing into ordered_json keeps the relay's key order for values passed on unchanged.
CmdResult<ordered_json> parse(const std::string& text) {
    if (nested_deeper_than(text, kMaxAnswerDepth))
        return R::failure(CommandError::json("answer nested deeper than " +
                                             std::to_string(kMaxAnswerDepth) + " levels"));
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

namespace f = relay_wire::field;

CmdResult<ordered_json> seq_of_send(const std::string& text) {
    auto doc = parse(text);
    if (!doc) return doc;
    const auto* seq = member(doc.value(), f::kSeq);
    const auto value = seq ? as_unsigned(*seq) : std::nullopt;
    if (!value) return R::failure(CommandError::relay("no seq in response"));
    return ordered_json(*value);
}

CmdResult<ordered_json> recv_response(const std::string& text) {
    auto doc = parse(text);
    if (!doc) return doc;
    auto bad = [](const std::string& what) { return R::failure(CommandError::json(what)); };
    if (!doc.value().is_object()) return bad("expected a RecvResponse object");

    const auto* frames = member(doc.value(), f::kFrames);
    if (!frames) return bad("missing field frames");
    if (!frames->is_array()) return bad("frames must be a list");
    const auto* cursor = member(doc.value(), f::kCursor);
    if (!cursor) return bad("missing field cursor");
    const auto cursor_value = as_unsigned(*cursor);
    if (!cursor_value) return bad("cursor must be a non-negative integer");

    ordered_json out_frames = ordered_json::array();
    for (std::size_t i = 0; i < frames->size(); ++i) {
        const auto& frame_json = (*frames)[i];
        const std::string where = "frames[" + std::to_string(i) + "]";
        if (!frame_json.is_object()) return bad(where + " must be an object");
        const auto* seq = member(frame_json, f::kSeq);
        if (!seq) return bad("missing field seq in " + where);
        const auto seq_value = as_unsigned(*seq);
        if (!seq_value) return bad(where + ".seq must be a non-negative integer");
        const auto* frame = member(frame_json, f::kFrame);
        if (!frame) return bad("missing field frame in " + where);
        if (!frame->is_string()) return bad(where + ".frame must be text");
        ordered_json entry = ordered_json::object();
        entry[f::kSeq] = *seq_value;
        entry[f::kFrame] = *frame;
        out_frames.push_back(std::move(entry));
    }
    ordered_json out = ordered_json::object();
    out[f::kFrames] = std::move(out_frames);
    out[f::kCursor] = *cursor_value;
    return out;
}

CmdResult<ordered_json> on_count(const std::string& text) {
    auto doc = parse(text);
    if (!doc) return doc;
    const auto* count = member(doc.value(), f::kOnCount);
    return ordered_json(count ? as_unsigned(*count).value_or(0) : 0);
}

CmdResult<ordered_json> listed_items(const std::string& text) {
    auto doc = parse(text);
    if (!doc) return doc;
    const auto* items = member(doc.value(), f::kItems);
    return items ? *items : ordered_json::array();
}

}  // namespace zilt::relay
