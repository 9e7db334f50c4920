#include "http/exchange.hpp"

#include <libsoup/soup.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "base/utf8_text.hpp"

namespace zilt::http {
namespace {

template <class T>
struct GObjectDeleter {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;
struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
struct UriDeleter {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;
// libsoup's own parsing flags, which its macro spells as a plain int.
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Exchanges in progress, so that the end of the program can cancel them.
struct InProgress {
    std::mutex mutex;
    std::set<GCancellable*> cancellables;
    bool aborted = false;
};
InProgress& in_progress() {
    static InProgress registry;
    return registry;
}

// Each exchange runs on a main context of its own, made thread-default for its
// duration: libsoup's operations and the deadline's timer are dispatched there,
// on the calling thread, and no other thread is involved.
class Call {
  public:
    explicit Call(std::chrono::steady_clock::time_point deadline)
        : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        timer_ = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, left.count())));
        g_source_set_callback(
            timer_,
            [](gpointer cancellable) -> gboolean {
                g_cancellable_cancel(G_CANCELLABLE(cancellable));
                return G_SOURCE_REMOVE;
            },
            cancellable_, nullptr);
        g_source_attach(timer_, context_);
        auto& registry = in_progress();
        std::lock_guard lock(registry.mutex);
        if (registry.aborted) g_cancellable_cancel(cancellable_);
        registry.cancellables.insert(cancellable_);
    }
    ~Call() {
        {
            auto& registry = in_progress();
            std::lock_guard lock(registry.mutex);
            registry.cancellables.erase(cancellable_);
        }
        g_source_destroy(timer_);
        g_source_unref(timer_);
        // Finishes what a cancelled operation still has queued before the context goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_object_unref(cancellable_);
        g_main_context_unref(context_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

    // Starts an asynchronous operation and runs this context until it reports back.
    template <class Start>
    GObjectPtr<GAsyncResult> await(Start start) {
        GAsyncResult* result = nullptr;
        start(
            +[](GObject*, GAsyncResult* r, gpointer out) {
                *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(r));
            },
            &result);
        while (!result) g_main_context_iteration(context_, TRUE);
        return GObjectPtr<GAsyncResult>(result);
    }

    std::string why(const GError* error) const {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            std::lock_guard lock(in_progress().mutex);
            return in_progress().aborted ? "cancelled: the program is ending" : "timed out";
        }
        return error->message;
    }

  private:
    GMainContext* context_;
    GCancellable* cancellable_;
    GSource* timer_ = nullptr;
};

bool http_scheme(GUri* uri) {
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    return scheme &&
           (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
           host && *host;
}

std::string lower_case(const char* text) {
    std::string out = text ? text : "";
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string too_large(std::size_t max) {
    return "answer larger than " + std::to_string(max) + " bytes";
}

struct Step {
    TextResult<Reply> result = TextResult<Reply>::failure("");
    std::string redirect;  // set: follow it
};

Step one_exchange(const Request& request, GUri* uri, SoupSession* session, Call& call) {
    using R = TextResult<Reply>;
    Step step;
    GObjectPtr<SoupMessage> message(soup_message_new_from_uri(request.method.c_str(), uri));
    if (!message) {
        step.result = R::failure("could not start an HTTP exchange");
        return step;
    }
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    for (const auto& line : request.headers) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto value = line.find_first_not_of(' ', colon + 1);
        soup_message_headers_replace(headers, line.substr(0, colon).c_str(),
                                     value == std::string::npos ? "" : line.c_str() + value);
    }
    if (request.method == "POST") {
        // The request outlives the exchange: no copy of a body of megabytes.
        GBytes* body = g_bytes_new_static(request.body.data(), request.body.size());
        soup_message_set_request_body_from_bytes(message.get(), nullptr, body);
        g_bytes_unref(body);
    }

    auto sent = call.await([&](GAsyncReadyCallback done, gpointer out) {
        soup_session_send_async(session, message.get(), G_PRIORITY_DEFAULT, call.cancellable(),
                                done, out);
    });
    GError* raw_error = nullptr;
    GObjectPtr<GInputStream> in(soup_session_send_finish(session, sent.get(), &raw_error));
    ErrorPtr error(raw_error);
    if (!in) {
        step.result = R::failure(call.why(error.get()));
        return step;
    }
    Reply reply;
    reply.status = soup_message_get_status(message.get());
    SoupMessageHeaders* answer = soup_message_get_response_headers(message.get());
    if (reply.status >= 300 && reply.status < 400 && request.max_redirects > 0) {
        if (const char* location = soup_message_headers_get_one(answer, "Location"))
            step.redirect = location;
    }
    // A declared length past the cap ends the exchange before any of it is read.
    if (soup_message_headers_get_encoding(answer) == SOUP_ENCODING_CONTENT_LENGTH &&
        static_cast<std::uint64_t>(soup_message_headers_get_content_length(answer)) >
            request.max_answer) {
        step.result = R::failure(too_large(request.max_answer));
        return step;
    }
    char buffer[16 * 1024];
    for (;;) {
        auto read = call.await([&](GAsyncReadyCallback done, gpointer out) {
            g_input_stream_read_async(in.get(), buffer, sizeof buffer, G_PRIORITY_DEFAULT,
                                      call.cancellable(), done, out);
        });
        const gssize n = g_input_stream_read_finish(in.get(), read.get(), &raw_error);
        error.reset(raw_error);
        if (n < 0) {
            step.result = R::failure(call.why(error.get()));
            return step;
        }
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > request.max_answer - reply.body.size()) {
            step.result = R::failure(too_large(request.max_answer));
            return step;
        }
        reply.body.append(buffer, static_cast<std::size_t>(n));
    }
    step.result = std::move(reply);
    return step;
}

}  // namespace

TextResult<Reply> exchange(const Request& request) {
    using R = TextResult<Reply>;
    UriPtr uri(g_uri_parse(request.url.c_str(), kUriFlags, nullptr));
    if (!uri || !http_scheme(uri.get()))
        return R::failure("only http and https addresses are used");
    if (std::chrono::steady_clock::now() >= request.deadline)
        return R::failure("no time left for the request");
    Call call(request.deadline);  // cancelled at once when the program is ending
    GObjectPtr<SoupSession> session(
        soup_session_new_with_options("timeout", 0u, "idle-timeout", 0u, nullptr));
    if (!session) return R::failure("could not start an HTTP exchange");
    for (int redirects = 0;; ++redirects) {
        Step step = one_exchange(request, uri.get(), session.get(), call);
        if (step.redirect.empty() || redirects >= request.max_redirects)
            return std::move(step.result);
        UriPtr next(g_uri_parse_relative(uri.get(), step.redirect.c_str(), kUriFlags, nullptr));
        if (!next || !http_scheme(next.get()))
            return R::failure("redirected to an address that is not http or https");
        if (request.redirect_allowed &&
            !request.redirect_allowed(lower_case(g_uri_get_scheme(next.get())),
                                      lower_case(g_uri_get_host(next.get()))))
            return R::failure(
                "redirected to " +
                text::display_text(text::utf8_lossy(lower_case(g_uri_get_scheme(next.get())) +
                                                    "://" + lower_case(g_uri_get_host(next.get()))),
                                   200) +
                ", where this request may not go");
        uri = std::move(next);
    }
}

std::string url_host(const std::string& url) {
    UriPtr parsed(g_uri_parse(url.c_str(), kUriFlags, nullptr));
    if (!parsed || !http_scheme(parsed.get())) return "";
    return lower_case(g_uri_get_host(parsed.get()));
}

bool plain_http_off_loopback(const std::string& url) {
    UriPtr parsed(g_uri_parse(url.c_str(), kUriFlags, nullptr));
    if (!parsed || !g_uri_get_scheme(parsed.get()) ||
        g_ascii_strcasecmp(g_uri_get_scheme(parsed.get()), "http") != 0)
        return false;
    const std::string host = lower_case(g_uri_get_host(parsed.get()));
    if (host == "localhost" || host == "::1" || host == "[::1]") return false;
    // 127.0.0.0/8 written as a dotted quad.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
        b < 256 && c < 256 && d < 256)
        return false;
    return true;
}

void abort_all() {
    auto& registry = in_progress();
    std::lock_guard lock(registry.mutex);
    registry.aborted = true;
    for (GCancellable* cancellable : registry.cancellables) g_cancellable_cancel(cancellable);
}

}  // namespace zilt::http
