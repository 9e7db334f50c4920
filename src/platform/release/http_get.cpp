#include "platform/release/http_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/release/feed_manifest.hpp"

namespace zilt::release {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
};

// libcurl calls back across a C boundary: nothing may throw through it.
size_t append_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->body.size() + n > sink->max_bytes) {
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    try {
        sink->body.append(data, n);
        return n;
    } catch (...) {
        return 0;
    }
}

struct HandleDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace

TextResult<HttpGetReply> http_get(const std::string& url,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::size_t max_bytes) {
    using R = TextResult<HttpGetReply>;
    if (!is_http_url(url)) return R::failure("only http and https addresses are fetched");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return R::failure("no time left for the request");

    global_init_once();
    std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
    if (!handle) return R::failure("could not create an HTTP handle");
    CURL* h = handle.get();
    Sink sink;
    sink.max_bytes = max_bytes;
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

    const CURLcode code = curl_easy_perform(h);
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return R::failure("the answer is larger than " + std::to_string(max_bytes) + " bytes");
    if (code != CURLE_OK)
        return R::failure(error_text[0] ? std::string(error_text) : curl_easy_strerror(code));
    HttpGetReply reply;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    return reply;
}

}  // namespace zilt::release
