#include "platform/release/http_get.hpp"

#include "http/exchange.hpp"
#include "platform/release/feed_manifest.hpp"

namespace zilt::release {

TextResult<HttpGetReply> http_get(const std::string& url,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::size_t max_bytes) {
    using R = TextResult<HttpGetReply>;
    if (!is_http_url(url)) return R::failure("only http and https addresses are fetched");
    http::Request request;
    request.url = url;
    request.deadline = deadline;
    request.max_answer = max_bytes;
    request.max_redirects = 5;
    auto reply = http::exchange(request);
    if (!reply) return R::failure(reply.error());
    return HttpGetReply{reply.value().status, std::move(reply.value().body)};
}

}  // namespace zilt::release
