// The one HTTP exchange under the relay and update clients, against a scripted
// loopback server: redirects, caps and deadlines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/exchange.hpp"
#include "support/stub_http.hpp"

namespace zilt {
namespace {

using namespace std::chrono_literals;
using test::StubHttp;

http::Request request(const std::string& method, const std::string& url,
                      std::size_t max_answer = 1024, int max_redirects = 0,
                      std::chrono::milliseconds limit = 5s) {
    http::Request r;
    r.method = method;
    r.url = url;
    r.headers = {"Content-Type: application/json", "X-Test: yes"};
    r.body = method == "POST" ? "{\"a\":1}" : "";
    // The deadline is a point in time fixed when the request is built, not when it is sent.
    // Requests built together in a table use up their time while earlier rows run, and a negative
    // limit gives a deadline that has already passed.
    r.deadline = std::chrono::steady_clock::now() + limit;
    r.max_answer = max_answer;
    r.max_redirects = max_redirects;
    return r;
}

TEST(HttpExchange, SendsHeadersAndBodyAndReturnsTheAnswer) {
    StubHttp server;
    server.script({{201, "created"}});
    auto reply = http::exchange(request("POST", server.url() + "/relay/send"));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply.value().status, 201);
    EXPECT_EQ(reply.value().body, "created");
    const auto seen = server.requests();
    // Stops the test here if the count is off, since the lines below index the first request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/relay/send");
    EXPECT_EQ(seen[0].body, "{\"a\":1}");
    EXPECT_EQ(seen[0].header("X-Test"), "yes");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST(HttpExchange, RedirectsAreFollowedOnlyWhenAskedOnlyToHttpAndOnlySoOften) {
    using Rule = std::function<bool(const std::string&, const std::string&)>;
    struct Row {
        const char* name;
        std::vector<StubHttp::Answer> answers;  // "SERVER" in a Location: this row's server
        std::string method;
        int max_redirects;
        long status;                       // 0: an error is expected
        std::string text;                  // the body, or part of the error
        std::vector<std::string> targets;  // what the server was asked, in order
        // Left empty in most rows, which means the request sets no rule of its own on where a
        // redirect may lead.
        Rule allowed = {};
    };
    const StubHttp::Answer to_next{302, "", 0ms, "/next"};
    // Compares the host as text and looks up no name, so localhost is refused even though it
    // commonly means the same machine.
    const Rule loopback_address_only = [](const std::string& scheme, const std::string& host) {
        return scheme == "http" && host == "127.0.0.1";
    };
    // In "one too many" a limit of 2 allows /start and two redirects to /next, three requests in
    // all; the third 302 is then returned as the answer, not as an error. The last row writes
    // LocalHost and expects localhost in the message, so the host is lower-cased on the way.
    const std::vector<Row> rows = {
        {"followed", {to_next, {200, "there"}}, "GET", 5, 200, "there", {"/start", "/next"}},
        {"absolute location",
         {{301, "", 0ms, "SERVER/other/place?x=1"}, {200, "there"}},
         "GET",
         5,
         200,
         "there",
         {"/start", "/other/place?x=1"}},
        {"not asked: the 3xx is the answer",
         {to_next, {200, "there"}},
         "POST",
         0,
         302,
         "",
         {"/start"}},
        {"to another scheme",
         {{302, "", 0ms, "file:///etc/passwd"}},
         "GET",
         5,
         0,
         "not http or https",
         {"/start"}},
        {"one too many",
         {to_next, to_next, to_next},
         "GET",
         2,
         302,
         "",
         {"/start", "/next", "/next"}},
        {"where the request's rule allows",
         {{302, "", 0ms, "SERVER/next"}, {200, "there"}},
         "GET",
         5,
         200,
         "there",
         {"/start", "/next"},
         loopback_address_only},
        {"where the request's rule refuses",
         {{302, "", 0ms, "http://LocalHost:9/next"}, {200, "there"}},
         "GET",
         5,
         0,
         "redirected to http://localhost, where this request may not go",
         {"/start"},
         loopback_address_only},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StubHttp server;
        auto answers = row.answers;
        // The server's address is known only once it runs, so it is filled in here, in a copy of
        // the row. Only a leading SERVER is replaced: "SERVER/next" becomes the server's address
        // followed by /next, while "/next" and the file address stay as they are.
        for (auto& answer : answers)
            if (answer.location.rfind("SERVER", 0) == 0)
                answer.location.replace(0, 6, server.url());
        server.script(answers);
        auto r = request(row.method, server.url() + "/start", 1024, row.max_redirects);
        r.redirect_allowed = row.allowed;
        auto reply = http::exchange(r);
        if (row.status == 0) {
            ASSERT_FALSE(reply);
            EXPECT_THAT(reply.error(), testing::HasSubstr(row.text));
        } else {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(reply.value().status, row.status);
            EXPECT_EQ(reply.value().body, row.text);
        }
        std::vector<std::string> targets;
        for (const auto& seen : server.requests()) targets.push_back(seen.target);
        // Checked for the error rows too: a refused redirect must leave /start as the only request
        // the server saw.
        EXPECT_EQ(targets, row.targets);
    }
}

TEST(HttpExchange, RefusesWhatItMustNotDo) {
    StubHttp server;
    // Every request that gets through is answered with 5000 bytes, one more than the cap of 4999
    // in the first row.
    server.fallback({200, std::string(5000, 'x'), 0ms});
    struct Row {
        const char* name;
        http::Request request;
        std::string error;
    };
    // "http//nowhere" lacks the colon, so it has no scheme and gets the same error as ftp. The
    // last row's cap of 1024 is also below the 5000 bytes, so "no time left" shows that the
    // deadline is what stops it.
    const std::vector<Row> rows = {
        {"answer past the cap", request("GET", server.url() + "/big", 4999),
         "answer larger than 4999 bytes"},
        {"not http", request("GET", "ftp://127.0.0.1/x"), "only http and https"},
        {"not an address", request("GET", "http//nowhere"), "only http and https"},
        {"deadline already passed", request("GET", server.url() + "/x", 1024, 0, -1ms),
         "no time left"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto reply = http::exchange(row.request);
        ASSERT_FALSE(reply);
        EXPECT_THAT(reply.error(), testing::HasSubstr(row.error));
    }
}

TEST(HttpExchange, AnAnswerThatComesTooLateTimesOutAtTheDeadline) {
    StubHttp server;
    server.script({{200, "late", 3s}});
    // Taken before the request is built, because the 300ms start to run there.
    const auto start = std::chrono::steady_clock::now();
    auto reply = http::exchange(request("GET", server.url() + "/slow", 1024, 0, 300ms));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error(), testing::HasSubstr("timed out"));
    // The bound lies between the 300ms limit and the server's 3s: a slow machine has room to
    // spare, but waiting for the late answer would fail.
    EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace zilt
