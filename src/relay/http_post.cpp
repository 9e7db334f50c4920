#include "relay/http_post.hpp"

#include <glib.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "http/exchange.hpp"

namespace zilt::relay {

TextResult<HttpReply> http_post(const std::string& url, const std::vector<std::string>& headers,
                                const std::string& body, std::chrono::milliseconds limit,
                                std::size_t max_answer) {
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = headers;
    request.body = body;
    request.deadline = std::chrono::steady_clock::now() + limit;
    request.max_answer = max_answer;
    auto reply = http::exchange(request);
    if (!reply) return TextResult<HttpReply>::failure(reply.error());
    return HttpReply{reply.value().status, std::move(reply.value().body)};
}

bool plain_http_off_loopback(const std::string& url) {
    struct UriDeleter {
        void operator()(GUri* u) const { g_uri_unref(u); }
    };
    std::unique_ptr<GUri, UriDeleter> parsed(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed || !g_uri_get_scheme(parsed.get()) ||
        g_ascii_strcasecmp(g_uri_get_scheme(parsed.get()), "http") != 0)
        return false;
    std::string host = g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "::1" || host == "[::1]") return false;
    // 127.0.0.0/8 written as a dotted quad.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
        b < 256 && c < 256 && d < 256)
        return false;
    return true;
}

void abort_transfers() { http::abort_all(); }

}  // namespace zilt::relay
