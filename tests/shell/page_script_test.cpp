// The seam's page side, evaluated by JavaScriptCore (the engine of the web
// view) without a display: event payloads stay data, replies keep their form.
#include "platform/shell/gtk/page_script.hpp"

#include <gmock/gmock.h>
#include <jsc/jsc.h>

using namespace zilt;
using namespace zilt::gtk;

namespace {

// A context with a page event function that records what it receives.
class Page {
  public:
    Page() : ctx_(jsc_context_new()) {
        eval(
            "var window = this; var received = []; var pwned = false;"
            "window.__ziltEvent = function (name, payload) { received.push([name, payload]); };");
    }
    ~Page() { g_object_unref(ctx_); }
    std::string eval(const std::string& script) {
        JSCValue* v =
            jsc_context_evaluate(ctx_, script.c_str(), static_cast<gssize>(script.size()));
        JSCException* e = jsc_context_get_exception(ctx_);
        std::string out;
        if (e) {
            out = std::string("exception: ") + jsc_exception_get_message(e);
            jsc_context_clear_exception(ctx_);
        } else if (char* json = jsc_value_to_json(v, 0)) {
            out = json;
            g_free(json);
        }
        g_object_unref(v);
        return out;
    }

  private:
    JSCContext* ctx_;
};

}  // namespace

TEST(PageScript, EventPayloadsArriveAsDataAndNeverRun) {
    const nlohmann::json payloads[] = {
        "\"); pwned = true; (\"",
        "'); pwned = true; ('",
        "</script><script>pwned = true</script>",
        "line\u2028separator\u2029paragraph",
        "${pwned = true}`",
        nlohmann::json{{"process", "x\"}); pwned = true; ({\""}, {"title", "\\"}, {"url", nullptr}},
        nlohmann::json::array({1, "two", nullptr, true}),
        nullptr,
    };
    for (const auto& payload : payloads) {
        Page page;
        EXPECT_EQ(page.eval(event_script("zilt://context", payload)), "") << payload.dump();
        EXPECT_EQ(page.eval("pwned"), "false") << payload.dump();
        EXPECT_EQ(nlohmann::json::parse(page.eval("received")),
                  (nlohmann::json::array({nlohmann::json::array({"zilt://context", payload})})))
            << payload.dump();
    }
}

TEST(PageScript, HostileEventNameIsDataToo) {
    Page page;
    page.eval(event_script("x\"); pwned = true; (\"", nullptr));
    EXPECT_EQ(page.eval("pwned"), "false");
    EXPECT_EQ(page.eval("received[0][0]"), "\"x\\\"); pwned = true; (\\\"\"");
}

TEST(PageScript, InvalidUtf8IsReplacedInsteadOfBreakingTheScript) {
    Page page;
    page.eval(event_script("zilt://clip-capture", std::string("bad \xff byte")));
    EXPECT_EQ(page.eval("received[0][1]"), "\"bad \xEF\xBF\xBD byte\"");
}

TEST(PageScript, ReplyEnvelopeKeepsResultsErrorsAndTexts) {
    using K = zilt::platform::InvokeReply::Kind;
    EXPECT_EQ(reply_envelope({K::ok, 7}).dump(), R"({"ok":true,"value":7})");
    EXPECT_EQ(reply_envelope({K::ok, nullptr}).dump(), R"({"ok":true,"value":null})");
    EXPECT_EQ(
        reply_envelope({K::failed, {{"kind", "relay"}, {"message", "relay: HTTP 503"}}}).dump(),
        R"({"ok":false,"error":{"kind":"relay","message":"relay: HTTP 503"}})");
    EXPECT_EQ(reply_envelope({K::invalid, "unknown command Show_popup"}).dump(),
              R"({"ok":false,"error":"unknown command Show_popup"})");
}

TEST(PageScript, ContentTypes) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/app.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/space-grotesk-latin-400-normal.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("/assets/logo.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("/assets/noext"), "application/octet-stream");
}
