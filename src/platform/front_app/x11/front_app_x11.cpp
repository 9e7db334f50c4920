#include "platform/front_app/x11/front_app_x11.hpp"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/utf8_text.hpp"
#include "platform/front_app/linux_browsers.hpp"
#include "platform/front_app/page_address.hpp"
#include "platform/front_app/x11/window_context.hpp"

namespace zilt::x11 {
namespace {

// Window titles and class names longer than this are cut (in 32-bit units).
constexpr std::uint32_t kMaxPropertyWords = 16384;

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

using Clock = std::chrono::steady_clock;

class Connection {
  public:
    // Replies that do not come by `deadline` count as missing; without one, calls wait.
    explicit Connection(const std::string& display,
                        std::optional<Clock::time_point> deadline = std::nullopt)
        : deadline_(deadline) {
        int screen_number = 0;
        conn_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
        if (xcb_connection_has_error(conn_)) return;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
        for (int i = 0; it.rem && i < screen_number; ++i) xcb_screen_next(&it);
        if (it.rem) root_ = it.data->root;
    }
    ~Connection() { xcb_disconnect(conn_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return !xcb_connection_has_error(conn_) && root_ != XCB_NONE; }
    xcb_window_t root() const { return root_; }
    void set_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

    xcb_atom_t atom(const char* name) {
        const auto cookie =
            xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        Reply<xcb_intern_atom_reply_t> r(
            deadline_ ? static_cast<xcb_intern_atom_reply_t*>(wait(cookie.sequence))
                      : xcb_intern_atom_reply(conn_, cookie, nullptr));
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    struct Property {
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 0;
        std::string bytes;
    };
    // Nothing when the window is gone or lacks the property.
    std::optional<Property> property(xcb_window_t window, xcb_atom_t name) {
        if (name == XCB_ATOM_NONE) return std::nullopt;
        const auto cookie = xcb_get_property(conn_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                             kMaxPropertyWords);
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> r(
            deadline_ ? static_cast<xcb_get_property_reply_t*>(wait(cookie.sequence))
                      : xcb_get_property_reply(conn_, cookie, &error));
        std::free(error);
        if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
        const auto* data = static_cast<const char*>(xcb_get_property_value(r.get()));
        return Property{
            r->type, r->format,
            std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(r.get())))};
    }

    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        const auto p = property(window, name);
        if (!p || p->type != type || p->format != 32 || p->bytes.size() < 4) return std::nullopt;
        std::uint32_t v;
        std::memcpy(&v, p->bytes.data(), 4);
        return v;
    }

  private:
    // The reply to request `sequence`, or nothing once the deadline passed (the
    // reply is then dropped when it comes) or the connection broke. An X server
    // that stops answering must not hold the hotkey handler.
    void* wait(unsigned int sequence) {
        xcb_flush(conn_);
        while (true) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(conn_, sequence, &reply, &error)) {
                std::free(error);
                return reply;
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
            if (xcb_connection_has_error(conn_) || left <= 0) {
                xcb_discard_reply(conn_, sequence);
                return nullptr;
            }
            pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left));
        }
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::optional<Clock::time_point> deadline_;
};

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1, or UTF-8 from newer toolkits).
std::string window_title(Connection& x, xcb_window_t w, xcb_atom_t utf8) {
    if (const auto p = x.property(w, x.atom("_NET_WM_NAME"));
        p && p->type == utf8 && text::valid_utf8(p->bytes))
        return p->bytes;
    const auto p = x.property(w, XCB_ATOM_WM_NAME);
    if (!p || p->format != 8) return {};
    if (p->type == XCB_ATOM_STRING) return latin1_to_utf8(p->bytes);
    if (p->type == utf8 && text::valid_utf8(p->bytes)) return p->bytes;
    return {};  // compound text and the like: not worth a converter for a hint
}

// The process id of the window's client, when that client runs on this machine.
int process_id(Connection& x, xcb_window_t w) {
    const auto pid = x.cardinal(w, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0 || *pid > 0x7FFFFFFF) return 0;
    if (const auto machine = x.property(w, XCB_ATOM_WM_CLIENT_MACHINE);
        machine && machine->format == 8) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0 ||
            std::string_view(machine->bytes.c_str()) != host)
            return 0;
    }
    return static_cast<int>(*pid);
}

}  // namespace

struct FrontAppX11::PinConnection {
    explicit PinConnection(const std::string& display) : x(display) {}
    Connection x;
    xcb_atom_t active_window = XCB_ATOM_NONE;
};

// The pin's connection is made once, at start, when the display is surely up;
// every press then costs one bounded round trip instead of a new connection
// (whose setup cannot be bounded).
FrontAppX11::FrontAppX11(std::string display, std::chrono::milliseconds pin_limit,
                         platform::PageAddresses* pages)
    : display_(std::move(display)), pin_limit_(pin_limit), pages_(pages) {
    pin_connection_ = std::make_unique<PinConnection>(display_);
}

FrontAppX11::~FrontAppX11() = default;

std::optional<std::string> FrontAppX11::pin() {
    std::lock_guard lock(pin_mutex_);
    if (!pin_connection_->x.ok())
        pin_connection_ = std::make_unique<PinConnection>(display_);  // the server restarted
    Connection& x = pin_connection_->x;
    if (!x.ok()) return std::nullopt;
    x.set_deadline(Clock::now() + pin_limit_);
    auto& active = pin_connection_->active_window;
    if (active == XCB_ATOM_NONE) active = x.atom("_NET_ACTIVE_WINDOW");
    const auto window = x.cardinal(x.root(), active, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_NONE) return std::nullopt;
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, *window, 16).ptr;
    return "0x" + std::string(text, end);
}

platform::FrontContext FrontAppX11::describe(const std::optional<std::string>& pinned) {
    if (!pinned || !pinned->starts_with("0x")) return {};
    xcb_window_t window = 0;
    const char* digits = pinned->data() + 2;
    const char* end = pinned->data() + pinned->size();
    if (const auto r = std::from_chars(digits, end, window, 16);
        r.ec != std::errc() || r.ptr != end || window == 0)
        return {};

    Connection x(display_);
    if (!x.ok()) return {};
    WindowFacts facts;
    if (const auto cls = x.property(window, XCB_ATOM_WM_CLASS); cls && cls->format == 8) {
        // Two NUL-terminated parts: instance, then class.
        std::string_view rest = cls->bytes;
        auto next = [&rest] {
            const auto nul = rest.find('\0');
            const std::string_view part = rest.substr(0, nul);
            rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
            return latin1_to_utf8(part);
        };
        facts.wm_instance = next();
        facts.wm_class = next();
    }
    facts.title = window_title(x, window, x.atom("UTF8_STRING"));
    facts.pid = process_id(x, window);
    facts.command = platform::process_command(facts.pid);
    auto context = context_from_window(facts);
    // The pid names the browser that owns the window; what its page reports
    // is a hint like the title, and the host rule decides what is usable.
    if (pages_ && pages_->enabled() && facts.pid > 0 && is_browser_window(facts))
        if (const auto address = pages_->address(facts.pid, facts.title))
            context.url = platform::host_from_address(*address);
    return context;
}

void FrontAppX11::set_page_addresses(bool on) {
    if (pages_) pages_->set_enabled(on);
}

}  // namespace zilt::x11
