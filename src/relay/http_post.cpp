#include "relay/http_post.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

namespace zilt::relay {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string* body;
    std::size_t max;
    bool overflowed = false;
};

// libcurl calls back across a C boundary: nothing may throw through it.
size_t append_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (n > sink->max - sink->body->size()) {
        sink->overflowed = true;
        return 0;  // aborts the transfer as a write error
    }
    try {
        sink->body->append(data, n);
        return n;
    } catch (...) {
        return 0;
    }
}

std::string too_large(std::size_t max) {
    return "answer larger than " + std::to_string(max) + " bytes";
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
                                const std::string& body, std::chrono::milliseconds limit,
                                std::size_t max_answer) {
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
    Sink sink{&reply.body, max_answer};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // Refuses a declared length at once; the callback catches the rest.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_answer));

    const CURLcode code = curl_easy_perform(h);
    if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED)
        return R::failure(too_large(max_answer));
    if (code != CURLE_OK)
        return R::failure(error_text[0] ? std::string(error_text) : curl_easy_strerror(code));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

bool plain_http_off_loopback(const std::string& url) {
    struct UrlDeleter {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string out;
        if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text) out = text;
        curl_free(text);
        return out;
    };
    if (part(CURLUPART_SCHEME) != "http") return false;
    std::string host = part(CURLUPART_HOST);
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "[::1]") return false;
    // 127.0.0.0/8 written as a dotted quad.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
        b < 256 && c < 256 && d < 256)
        return false;
    return true;
}
void abort_transfers() { g_aborted = true; }

}  // namespace zilt::relay
