#include "relay/http_post.hpp"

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
    return http::exchange(request);
}

}  // namespace zilt::relay
