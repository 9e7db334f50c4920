// The page's messages read from their JavaScript values in a standalone
// JavaScriptCore context, against what JSON.stringify makes of the same value.
#include "platform/shell/gtk/page_message.hpp"

#include <gmock/gmock.h>

using namespace zilt;

namespace {

class PageValues : public ::testing::Test {
  protected:
    ~PageValues() override { g_object_unref(context_); }

    // The value of `expression`, read as the shell reads a message.
    std::optional<nlohmann::json> read(const std::string& expression) {
        JSCValue* value = jsc_context_evaluate(context_, ("(" + expression + ")").c_str(), -1);
        auto out = gtk::read_page_value(value);
        g_object_unref(value);
        return out;
    }

    // What the page's own JSON.stringify makes of `expression`, parsed.
    nlohmann::json stringified(const std::string& expression) {
        JSCValue* text =
            jsc_context_evaluate(context_, ("JSON.stringify(" + expression + ")").c_str(), -1);
        char* raw = jsc_value_to_string(text);
        auto doc = nlohmann::json::parse(raw);
        g_free(raw);
        g_object_unref(text);
        return doc;
    }

    JSCContext* context_ = jsc_context_new();
};

}  // namespace

TEST_F(PageValues, ReadAsJsonStringifySeesThem) {
    const char* cases[] = {
        "{kind: 'invoke', cmd: 'copy_secret', args: {value: 'pässwörd \\u{1F511}'}}",
        "{cmd: 'relay_recv', args: {mailboxId: 'ab', after: 7}}",
        "{n: [0, -0, -1, 1.5, 2 ** 53, -(2 ** 53), 2 ** 60, 1e300]}",
        "{n: [NaN, Infinity, -Infinity]}",
        "{gone: undefined, fn() {}, kept: null, list: [undefined, () => 1, true, false, '']}",
        "{next: {theme: 'dark', clipboard_clear_secs: 45, start_on_login: false}}",
        "{deep: {a: {b: {c: [[{d: 'e'}]]}}}}",
        "{'': 1, 'with \"quotes\"': 2, 'line\\nbreak': 3}",
        "[]",
        "'just text'",
    };
    for (const char* expression : cases) {
        const auto read_value = read(expression);
        ASSERT_TRUE(read_value.has_value()) << expression;
        EXPECT_EQ(*read_value, stringified(expression)) << expression;
    }
    // Whole numbers become integers, as the command arguments' reader requires.
    EXPECT_TRUE(read("{a: 7}")->at("a").is_number_unsigned());
    EXPECT_TRUE(read("{a: -7}")->at("a").is_number_integer());
    EXPECT_TRUE(read("{a: 7.5}")->at("a").is_number_float());
}

TEST_F(PageValues, NestingBeyondTheLimitAndCyclesAreRefused) {
    EXPECT_FALSE(read("(() => { const o = {}; o.self = o; return {args: o}; })()"));
    EXPECT_FALSE(read("(() => { const a = []; a.push(a); return a; })()"));
    const auto nested = [](int depth) {
        std::string s = "1";
        for (int i = 0; i < depth; ++i) s = "[" + s + "]";
        return s;
    };
    EXPECT_TRUE(read(nested(gtk::kMaxMessageDepth)));
    EXPECT_FALSE(read(nested(gtk::kMaxMessageDepth + 1)));
}

TEST_F(PageValues, RepliesAreTheEnvelopeTheTransportExpects) {
    using Kind = platform::InvokeReply::Kind;
    const struct {
        platform::InvokeReply reply;
        const char* text;
    } cases[] = {
        {{Kind::ok, nlohmann::ordered_json{{"b", 1}, {"a", "x"}}},
         R"({"ok":true,"value":{"b":1,"a":"x"}})"},
        {{Kind::failed, {{"kind", "keyring"}, {"message", "keyring: locked"}}},
         R"({"ok":false,"error":{"kind":"keyring","message":"keyring: locked"}})"},
        {{Kind::invalid, "command x not found"}, R"({"ok":false,"error":"command x not found"})"},
        {{Kind::ok, std::string("bad \xff utf-8")},
         "{\"ok\":true,\"value\":\"bad \xEF\xBF\xBD utf-8\"}"},
    };
    for (const auto& c : cases) {
        const auto text = gtk::reply_text(c.reply);
        EXPECT_EQ(std::string(text.data(), text.size()), c.text);
    }
}
