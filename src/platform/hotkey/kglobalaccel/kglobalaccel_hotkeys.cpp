#include "platform/hotkey/kglobalaccel/kglobalaccel_hotkeys.hpp"

#include <gio/gio.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/guard.hpp"
#include "platform/glib/bus_call.hpp"
#include "platform/glib/bus_worker.hpp"

namespace zilt::kglobalaccel {
namespace {

constexpr const char* kService = "org.kde.kglobalaccel";
constexpr const char* kPath = "/kglobalaccel";
constexpr const char* kInterface = "org.kde.KGlobalAccel";
constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
constexpr const char* kAction = "show";
constexpr const char* kActionName = "Ask the phone for a login";
// setShortcutKeys flags: the key is present now, and ours, not a stored one.
constexpr unsigned kSetPresent = 2;
constexpr unsigned kNoAutoloading = 4;

constexpr int kQtShift = 0x02000000, kQtCtrl = 0x04000000, kQtAlt = 0x08000000,
              kQtMeta = 0x10000000;
constexpr int kModifierMask = kQtShift | kQtCtrl | kQtAlt | kQtMeta;

struct NamedCode {
    const char* name;
    int code;
};
constexpr std::array<NamedCode, 26> kNamed{{
    {"Space", 0x20},        {"Backslash", 0x5c},    {"Enter", 0x01000004},
    {"Tab", 0x01000001},    {"Escape", 0x01000000}, {"Backspace", 0x01000003},
    {"Delete", 0x01000007}, {"Insert", 0x01000006}, {"Home", 0x01000010},
    {"End", 0x01000011},    {"PageUp", 0x01000016}, {"PageDown", 0x01000017},
    {"Left", 0x01000012},   {"Up", 0x01000013},     {"Right", 0x01000014},
    {"Down", 0x01000015},   {"Minus", 0x2d},        {"Equal", 0x3d},
    {"Comma", 0x2c},        {"Period", 0x2e},       {"Slash", 0x2f},
    {"Semicolon", 0x3b},    {"Quote", 0x27},        {"BracketLeft", 0x5b},
    {"BracketRight", 0x5d}, {"Backquote", 0x60},
}};

GVariant* action_id(const KGlobalAccelOptions& o) {
    const char* parts[] = {o.component.c_str(), kAction, o.component_name.c_str(), kActionName};
    return g_variant_new_strv(parts, 4);
}

}  // namespace

std::optional<int> qt_key_code(const Accelerator& accel) {
    int key = 0;
    const std::string& k = accel.key;
    if (k.size() == 1 && ((k[0] >= 'A' && k[0] <= 'Z') || (k[0] >= '0' && k[0] <= '9')))
        key = k[0];
    else if (k.size() >= 2 && k[0] == 'F' &&
             k.find_first_not_of("0123456789", 1) == std::string::npos)
        key = 0x01000030 + std::stoi(k.substr(1)) - 1;
    else
        for (const auto& n : kNamed)
            if (k == n.name) key = n.code;
    if (!key) return std::nullopt;
    if (accel.modifiers & kCtrl) key |= kQtCtrl;
    if (accel.modifiers & kAlt) key |= kQtAlt;
    if (accel.modifiers & kShift) key |= kQtShift;
    if (accel.modifiers & kSuper) key |= kQtMeta;
    return key;
}

std::string qt_key_text(int code) {
    const int key = code & ~kModifierMask;
    std::string name;
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        name = std::string(1, static_cast<char>(key));
    else if (key >= 0x01000030 && key < 0x01000030 + 24)
        name = "F" + std::to_string(key - 0x01000030 + 1);
    else
        for (const auto& n : kNamed)
            if (key == n.code) name = n.name;
    if (name.empty()) return {};
    std::string out;
    if (code & kQtCtrl) out += "Ctrl+";
    if (code & kQtAlt) out += "Alt+";
    if (code & kQtShift) out += "Shift+";
    if (code & kQtMeta) out += "Super+";
    return out + name;
}

struct KGlobalAccelHotkeys::Service {
    KGlobalAccelOptions options;
    platform::MainThread& main_thread;

    // Touched on the worker thread only.
    glib::Object<GDBusConnection> bus;
    unsigned subscription = 0;
    unsigned owner_watch = 0;
    std::string owner;
    bool owner_seen = false;
    std::shared_ptr<std::function<void()>> press;
    // What the person chose, kept bound across service restarts.
    std::optional<Accelerator> wanted;

    // Read by the main thread at any time.
    mutable std::mutex shown_mutex;
    std::string trigger;
    std::string fault;
    std::string unavailable;

    glib::BusWorker worker;  // last: it stops first, while the rest still exists

    Service(KGlobalAccelOptions o, platform::MainThread& main)
        : options(std::move(o)),
          main_thread(main),
          worker({.name = "hotkey service", .on_stop = [this] { stop(); }}) {}

    std::string shown(const std::string& field) const {
        std::lock_guard lock(shown_mutex);
        return field;
    }
    void show(std::string& field, std::string value) {
        std::lock_guard lock(shown_mutex);
        field = std::move(value);
    }

    void stop() {
        unsubscribe();
        if (owner_watch) g_bus_unwatch_name(owner_watch);
        owner_watch = 0;
        bus.reset();
    }

    GDBusConnection* connection() {
        if (bus) return bus.get();
        glib::Error error;
        if (options.bus_address.empty())
            bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        else
            bus.reset(g_dbus_connection_new_for_address_sync(
                options.bus_address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, error.out()));
        if (!bus) {
            show(fault, glib::text(error));
            return nullptr;
        }
        watch_owner();
        return bus.get();
    }

    // A restarted service has forgotten our action: on its return, bind again.
    void watch_owner() {
        owner_watch = g_bus_watch_name_on_connection(
            bus.get(), kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char* now, gpointer self) {
                guard_callback("hotkey service watch",
                               [&] { static_cast<Service*>(self)->owner_changed(now); });
            },
            [](GDBusConnection*, const char*, gpointer self) {
                guard_callback("hotkey service watch",
                               [&] { static_cast<Service*>(self)->owner_changed(nullptr); });
            },
            this, nullptr);
    }

    void owner_changed(const char* new_owner) {
        const std::string now = new_owner ? new_owner : "";
        if (now == owner) return;
        const bool was_gone = owner.empty();
        const bool first = !owner_seen;
        owner = now;
        owner_seen = true;
        if (!wanted || first) return;
        if (now.empty()) {
            std::fputs("[zilt] hotkey: KDE's shortcut service went away; waiting for it\n", stderr);
            unsubscribe();
            show(trigger, {});
            show(unavailable, "the desktop's shortcut service stopped");
            return;
        }
        if (!was_gone) unsubscribe();
        std::fputs("[zilt] hotkey: binding again through KDE's shortcut service\n", stderr);
        const Accelerator accel = *wanted;
        if (bind(accel)) {
            show(unavailable, {});
            return;
        }
        const std::string why = shown(fault);
        show(unavailable, "the desktop's shortcut service refused it again" +
                              (why.empty() ? std::string() : ": " + why));
    }

    void unsubscribe() {
        if (subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        subscription = 0;
    }

    // Outside Plasma the service must not be started just to ask.
    bool check() {
        GDBusConnection* c = connection();
        if (!c) return false;
        const bool owned = glib::name_has_owner(c, kService, options.answer_limit);
        if (!owned) show(fault, "no KDE global shortcut service on this session");
        return owned;
    }

    void forget() {
        unsubscribe();
        press.reset();
        wanted.reset();
        show(trigger, {});
        show(unavailable, {});
    }

    bool bind_wanted(const Accelerator& accel, std::shared_ptr<std::function<void()>> on_press) {
        forget();
        if (!bind(accel)) return false;
        press = std::move(on_press);
        wanted = accel;
        return true;
    }

    glib::Reply call(const char* method, GVariant* args, const GVariantType* reply_type) {
        glib::Reply reply =
            glib::call(bus.get(), {kService, kPath, kInterface, method}, args, reply_type,
                       options.answer_limit, G_DBUS_CALL_FLAGS_NO_AUTO_START);
        if (!reply) show(fault, reply.error);
        return reply;
    }

    bool bind(const Accelerator& accel) {
        show(fault, {});
        const auto code = qt_key_code(accel);
        if (!code || !connection()) return false;
        if (!call("doRegister", g_variant_new("(@as)", action_id(options)), nullptr)) return false;

        GVariantBuilder keys;
        g_variant_builder_init(&keys, G_VARIANT_TYPE("a(ai)"));
        const int sequence[4] = {*code, 0, 0, 0};
        GVariant* key_sequence[] = {
            g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, sequence, 4, sizeof(int))};
        g_variant_builder_add_value(&keys, g_variant_new_tuple(key_sequence, 1));
        const glib::Reply active = call(
            "setShortcutKeys",
            g_variant_new("(@asa(ai)u)", action_id(options), &keys, kSetPresent | kNoAutoloading),
            G_VARIANT_TYPE("(a(ai))"));
        if (!active) return false;
        // The keys KDE made active: none means another program holds ours.
        int bound = 0;
        const glib::Variant list(g_variant_get_child_value(active.value.get(), 0));
        if (g_variant_n_children(list.get()) > 0) {
            const glib::Variant first(g_variant_get_child_value(list.get(), 0));
            const glib::Variant ints(g_variant_get_child_value(first.get(), 0));
            gsize n = 0;
            const auto* values = static_cast<const gint32*>(
                g_variant_get_fixed_array(ints.get(), &n, sizeof(gint32)));
            if (n > 0) bound = values[0];
        }
        if (!bound) return false;

        const glib::Reply component = call(
            "getComponent", g_variant_new("(s)", options.component.c_str()), G_VARIANT_TYPE("(o)"));
        if (!component) return false;
        const char* path = nullptr;
        g_variant_get(component.value.get(), "(&o)", &path);
        subscription = g_dbus_connection_signal_subscribe(
            bus.get(), kService, kComponentInterface, "globalShortcutPressed", path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* params, gpointer self) {
                if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssx)"))) return;
                const char* from = nullptr;
                const char* action = nullptr;
                g_variant_get(params, "(&s&sx)", &from, &action, nullptr);
                static_cast<Service*>(self)->pressed(from, action);
            },
            this, nullptr);
        show(trigger, qt_key_text(bound));
        return true;
    }

    void pressed(std::string_view component, std::string_view action) {
        if (component != options.component || action != kAction || !press) return;
        main_thread.post([fn = press] {
            if (*fn) guard_callback("hotkey handler", *fn);
        });
    }
};

KGlobalAccelHotkeys::KGlobalAccelHotkeys(platform::MainThread& main_thread,
                                         KGlobalAccelOptions options)
    : service_(std::make_unique<Service>(std::move(options), main_thread)) {}

KGlobalAccelHotkeys::~KGlobalAccelHotkeys() {
    if (press_) *press_ = nullptr;
}

void KGlobalAccelHotkeys::probe(std::function<void(bool)> done) {
    service_->worker.post([s = service_.get(), done = std::move(done)] {
        const bool present = s->check();
        s->main_thread.post([done, present] { done(present); });
    });
}

void KGlobalAccelHotkeys::release_all() {
    if (press_) *press_ = nullptr;
    press_.reset();
    service_->worker.post([s = service_.get()] { s->forget(); });
}

void KGlobalAccelHotkeys::grab_async(const Accelerator& accel, std::function<void()> on_press,
                                     std::function<void(bool)> done) {
    release_all();
    auto press = std::make_shared<std::function<void()>>(std::move(on_press));
    press_ = press;
    service_->worker.post([s = service_.get(), accel, press, done = std::move(done)] {
        const bool bound = s->bind_wanted(accel, press);
        s->main_thread.post([done, bound] { done(bound); });
    });
}

std::string KGlobalAccelHotkeys::fault() const { return service_->shown(service_->fault); }

platform::HotkeyStatus KGlobalAccelHotkeys::status() const {
    platform::HotkeyStatus status;
    status.source = name();
    status.trigger = service_->shown(service_->trigger);
    status.unavailable = service_->shown(service_->unavailable);
    return status;
}

}  // namespace zilt::kglobalaccel
