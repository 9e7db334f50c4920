#include "platform/updater/linux/http_get.hpp"

#include "update/feed_manifest.hpp"

namespace zilt::release {

TextResult<HttpGetReply> http_get(const std::string& url,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::size_t max_bytes, const std::string& feed_host) {
    using R = TextResult<HttpGetReply>;
    if (!is_http_url(url)) return R::failure("only http and https addresses are fetched");
    http::Request request;
    request.url = url;
    request.deadline = deadline;
    request.max_answer = max_bytes;
    request.max_redirects = 5;
    request.redirect_allowed = [feed_host](const std::string& scheme, const std::string& host) {
        return scheme == "https" || (!feed_host.empty() && host == feed_host);
    };
    return http::exchange(request);
}

}  // namespace zilt::release
