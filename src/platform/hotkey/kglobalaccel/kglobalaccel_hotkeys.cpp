#include "platform/hotkey/kglobalaccel/kglobalaccel_hotkeys.hpp"

#include <gio/gio.h>

#include <array>
#include <cstdio>
#include <utility>

#include "base/guard.hpp"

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

KGlobalAccelHotkeys::KGlobalAccelHotkeys(KGlobalAccelOptions options)
    : options_(std::move(options)) {}

KGlobalAccelHotkeys::~KGlobalAccelHotkeys() {
    release_all();
    if (owner_watch_) g_bus_unwatch_name(owner_watch_);
    if (bus_) g_object_unref(bus_);
}

GDBusConnection* KGlobalAccelHotkeys::bus() {
    if (bus_) return bus_;
    GError* error = nullptr;
    if (options_.bus_address.empty())
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    else
        bus_ = g_dbus_connection_new_for_address_sync(
            options_.bus_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    if (error) {
        fault_ = error->message;
        g_error_free(error);
    }
    if (bus_) watch_owner();
    return bus_;
}

// A restarted service has forgotten our action: on its return, bind again.
void KGlobalAccelHotkeys::watch_owner() {
    owner_watch_ = g_bus_watch_name_on_connection(
        bus_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* owner, gpointer self) {
            guard_callback("hotkey service watch",
                           [&] { static_cast<KGlobalAccelHotkeys*>(self)->owner_changed(owner); });
        },
        [](GDBusConnection*, const char*, gpointer self) {
            guard_callback("hotkey service watch", [&] {
                static_cast<KGlobalAccelHotkeys*>(self)->owner_changed(nullptr);
            });
        },
        this, nullptr);
}

void KGlobalAccelHotkeys::owner_changed(const char* owner) {
    const std::string now = owner ? owner : "";
    if (now == owner_) return;
    const bool was_gone = owner_.empty();
    const bool first = !owner_seen_;
    owner_ = now;
    owner_seen_ = true;
    if (!wanted_ || first) return;
    if (now.empty()) {
        std::fputs("[zilt] hotkey: KDE's shortcut service went away; waiting for it\n", stderr);
        unsubscribe();
        trigger_.clear();
        unavailable_ = "the desktop's shortcut service stopped";
        return;
    }
    if (!was_gone) unsubscribe();
    std::fputs("[zilt] hotkey: binding again through KDE's shortcut service\n", stderr);
    const Accelerator accel = *wanted_;
    if (bind(accel))
        unavailable_.clear();
    else
        unavailable_ = "the desktop's shortcut service refused it again" +
                       (fault_.empty() ? std::string() : ": " + fault_);
}

void KGlobalAccelHotkeys::unsubscribe() {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
}

// Outside Plasma the service must not be started just to ask.
bool KGlobalAccelHotkeys::available() {
    if (!bus()) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(options_.answer_limit.count()), nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    if (!owned) fault_ = "no KDE global shortcut service on this session";
    return owned;
}

void KGlobalAccelHotkeys::release_all() {
    unsubscribe();
    on_press_ = nullptr;
    wanted_.reset();
    trigger_.clear();
    unavailable_.clear();
}

void KGlobalAccelHotkeys::grab_async(const Accelerator& accel, std::function<void()> on_press,
                                     std::function<void(bool)> done) {
    release_all();
    if (!bind(accel)) return done(false);
    on_press_ = std::move(on_press);
    wanted_ = accel;
    done(true);
}

bool KGlobalAccelHotkeys::bind(const Accelerator& accel) {
    fault_.clear();
    const auto code = qt_key_code(accel);
    if (!code || !bus()) return false;
    const int limit = static_cast<int>(options_.answer_limit.count());
    GError* error = nullptr;
    auto call = [&](const char* method, GVariant* args, const GVariantType* reply_type) {
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, kService, kPath, kInterface, method, args, reply_type,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, limit, nullptr, &error);
        if (!reply && error) {
            fault_ = std::string(method) + ": " + error->message;
            g_clear_error(&error);
        }
        return reply;
    };
    GVariant* registered = call("doRegister", g_variant_new("(@as)", action_id(options_)), nullptr);
    if (!registered) return false;
    g_variant_unref(registered);

    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("a(ai)"));
    const int sequence[4] = {*code, 0, 0, 0};
    GVariant* key_sequence[] = {
        g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, sequence, 4, sizeof(int))};
    g_variant_builder_add_value(&keys, g_variant_new_tuple(key_sequence, 1));
    GVariant* active =
        call("setShortcutKeys",
             g_variant_new("(@asa(ai)u)", action_id(options_), &keys, kSetPresent | kNoAutoloading),
             G_VARIANT_TYPE("(a(ai))"));
    if (!active) return false;
    // The keys KDE made active: none means another program holds ours.
    int bound = 0;
    GVariant* list = g_variant_get_child_value(active, 0);
    if (g_variant_n_children(list) > 0) {
        GVariant* first = g_variant_get_child_value(list, 0);
        GVariant* ints = g_variant_get_child_value(first, 0);
        gsize n = 0;
        const auto* values =
            static_cast<const gint32*>(g_variant_get_fixed_array(ints, &n, sizeof(gint32)));
        if (n > 0) bound = values[0];
        g_variant_unref(ints);
        g_variant_unref(first);
    }
    g_variant_unref(list);
    g_variant_unref(active);
    if (!bound) return false;

    GVariant* component = call("getComponent", g_variant_new("(s)", options_.component.c_str()),
                               G_VARIANT_TYPE("(o)"));
    if (!component) return false;
    const char* path = nullptr;
    g_variant_get(component, "(&o)", &path);
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kService, kComponentInterface, "globalShortcutPressed", path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           gpointer self) {
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssx)"))) return;
            const char* from = nullptr;
            const char* action = nullptr;
            g_variant_get(params, "(&s&sx)", &from, &action, nullptr);
            static_cast<KGlobalAccelHotkeys*>(self)->pressed(from, action);
        },
        this, nullptr);
    g_variant_unref(component);
    trigger_ = qt_key_text(bound);
    return true;
}

void KGlobalAccelHotkeys::pressed(const std::string& component, const std::string& action) {
    if (component != options_.component || action != kAction || !on_press_) return;
    guard_callback("hotkey handler", [this] { on_press_(); });
}

platform::HotkeyStatus KGlobalAccelHotkeys::status() const {
    platform::HotkeyStatus status;
    status.source = name();
    status.trigger = trigger_;
    status.unavailable = unavailable_;
    return status;
}

}  // namespace zilt::kglobalaccel
