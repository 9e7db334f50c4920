#include "relay/http_post.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace zilt::relay {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl calls back across a C boundary: nothing may throw through it.
size_t append_body(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;  // aborts the transfer as a write error
    }
}

std::atomic<bool> g_aborted{false};

int abort_if_asked(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return g_aborted.load() ? 1 : 0;
}

struct HandleDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

TextResult<HttpReply> http_post(const std::string& url, const std::vector<std::string>& headers,
                                const std::string& body, std::chrono::milliseconds limit) {
    using R = TextResult<HttpReply>;
    if (g_aborted.load()) return R::failure("cancelled: the program is ending");
    global_init_once();
    std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
    if (!handle) return R::failure("could not create an HTTP handle");
    CURL* h = handle.get();

    std::unique_ptr<curl_slist, ListDeleter> list;
    auto add_header = [&](const std::string& line) -> bool {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return false;
        (void)list.release();
        list.reset(next);
        return true;
    };
    for (const auto& line : headers) {
        if (!add_header(line)) return R::failure("out of memory");
    }
    // Without this libcurl waits for a "100 Continue" before larger bodies.
    if (!add_header("Expect:")) return R::failure("out of memory");

    HttpReply reply;
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abort_if_asked);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK)
        return R::failure(error_text[0] ? std::string(error_text) : curl_easy_strerror(code));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

void abort_transfers() { g_aborted = true; }

}  // namespace zilt::relay
