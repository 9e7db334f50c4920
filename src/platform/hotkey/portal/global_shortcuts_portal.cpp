#include "platform/hotkey/portal/global_shortcuts_portal.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/guard.hpp"
#include "platform/hotkey/portal/portal_names.hpp"

namespace zilt::portal {
namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
constexpr const char* kShortcutDescription = "Ask the phone for a login";

struct ErrorText {
    GError* error = nullptr;
    ~ErrorText() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error ? error->message : "unknown error"; }
};

struct VariantRef {
    GVariant* v = nullptr;
    VariantRef() = default;
    explicit VariantRef(GVariant* owned) : v(owned) {}
    VariantRef(VariantRef&& other) noexcept : v(std::exchange(other.v, nullptr)) {}
    VariantRef& operator=(VariantRef&&) = delete;
    ~VariantRef() {
        if (v) g_variant_unref(v);
    }
};

// What arrived on a request's Response signal.
struct Answer {
    bool arrived = false;
    guint32 code = 2;
    VariantRef results;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* params, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    if (answer->arrived || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    answer->arrived = true;
    g_variant_get(params, "(u@a{sv})", &answer->code, &answer->results.v);
}

// A text or object-path value from a result dictionary.
std::optional<std::string> path_or_text(GVariant* dict, const char* key) {
    if (!dict) return std::nullopt;
    VariantRef value{g_variant_lookup_value(dict, key, nullptr)};
    if (!value.v) return std::nullopt;
    if (g_variant_is_of_type(value.v, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value.v, G_VARIANT_TYPE_OBJECT_PATH))
        return std::string(g_variant_get_string(value.v, nullptr));
    return std::nullopt;
}

// The trigger the desktop bound to our shortcut, from BindShortcuts' results;
// nothing when our shortcut is not among them.
std::optional<std::string> bound_trigger(GVariant* results) {
    if (!results) return std::nullopt;
    VariantRef list{g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))};
    if (!list.v) return std::nullopt;
    GVariantIter iter;
    g_variant_iter_init(&iter, list.v);
    const char* id = nullptr;
    GVariant* props = nullptr;
    std::optional<std::string> found;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
        if (!found && std::string_view(id) == kShowShortcutId) {
            found = std::string();
            const char* trigger = nullptr;
            if (g_variant_lookup(props, "trigger_description", "&s", &trigger)) *found = trigger;
        }
        g_variant_unref(props);
    }
    return found;
}

}  // namespace

struct GlobalShortcutsPortal::Worker {
    PortalOptions options;
    platform::MainThread& main_thread;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    // Jobs from the main thread run one after another at the top of the
    // worker's loop, never inside a portal wait of another job.
    std::mutex jobs_mutex;
    std::deque<std::function<void()>> jobs;
    bool busy = false;  // worker thread only

    // Touched on the worker thread only.
    GDBusConnection* bus = nullptr;
    std::string connect_error;
    guint activated_subscription = 0;
    guint closed_subscription = 0;
    guint owner_watch = 0;
    std::string owner;  // the portal's unique name now; empty while it is gone
    std::string session;
    std::shared_ptr<std::function<void()>> press;
    // What the person chose, kept bound across portal restarts and closed sessions.
    std::optional<Accelerator> wanted;
    std::shared_ptr<std::function<void()>> wanted_press;
    // Sessions the desktop ended with no press in between: past a few, the
    // desktop means it (the shortcut was removed there), and we stop.
    int closes_without_press = 0;
    static constexpr int kCloseBudget = 3;

    // Read by the main thread at any time.
    mutable std::mutex shown_mutex;
    std::optional<bool> has_portal;
    std::string trigger;
    std::string fault;
    std::string unavailable;

    Worker(PortalOptions o, platform::MainThread& main) : options(std::move(o)), main_thread(main) {
        thread = std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    }

    ~Worker() {
        run([this] {
            close_session();
            if (owner_watch) g_bus_unwatch_name(owner_watch);
            owner_watch = 0;
            if (bus) {
                g_dbus_connection_flush_sync(bus, nullptr, nullptr);
                g_dbus_connection_close_sync(bus, nullptr, nullptr);
                g_object_unref(bus);
                bus = nullptr;
            }
        });
        g_main_loop_quit(loop);
        thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    template <typename T>
    T shown(const T& field) const {
        std::lock_guard lock(shown_mutex);
        return field;
    }
    template <typename T>
    void show(T& field, T value) {
        std::lock_guard lock(shown_mutex);
        field = std::move(value);
    }

    // Queues `job` on the worker thread.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(jobs_mutex);
            jobs.push_back(std::move(job));
        }
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                static_cast<Worker*>(data)->drain();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void drain() {
        if (busy) return;  // the job running now drains the rest when it ends
        busy = true;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(jobs_mutex);
                if (jobs.empty()) break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            guard_callback("hotkey portal", [&job] { job(); });
        }
        busy = false;
    }

    // Runs `job` on the worker thread and waits for it to end.
    void run(std::function<void()> job) {
        // Shared: set_value may still be running when the waiter wakes.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        post([&job, done] {
            job();
            done->set_value();
        });
        finished.wait();
    }

    int limit_ms() const { return static_cast<int>(options.answer_limit.count()); }

    // Portals from before the registry take the id from the systemd scope
    // and answer this with an error, which changes nothing. A restarted
    // portal knows nothing of the earlier registration.
    void register_app_id() {
        VariantRef reply{g_dbus_connection_call_sync(
            bus, kPortalBus, kPortalPath, kRegistryInterface, "Register",
            g_variant_new("(s@a{sv})", options.app_id.c_str(),
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, limit_ms(), nullptr, nullptr)};
    }

    // The private connection, the app id registered on it first.
    bool connect() {
        if (bus) return true;
        if (!connect_error.empty()) return false;
        ErrorText e;
        std::string address = options.bus_address;
        if (address.empty()) {
            char* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e.error);
            if (!found) {
                connect_error = e.text();
                return false;
            }
            address = found;
            g_free(found);
        }
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e.error);
        if (!bus) {
            connect_error = e.text();
            return false;
        }
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        register_app_id();
        watch_owner();
        return true;
    }

    // A portal that restarts loses our session: on its return, bind again.
    void watch_owner() {
        owner = current_owner();
        owner_watch = g_bus_watch_name_on_connection(
            bus, kPortalBus, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char* new_owner, gpointer data) {
                static_cast<Worker*>(data)->owner_appeared(new_owner);
            },
            [](GDBusConnection*, const char*, gpointer data) {
                static_cast<Worker*>(data)->owner_vanished();
            },
            this, nullptr);
    }

    std::string current_owner() {
        VariantRef reply{g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", kPortalBus), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, limit_ms(), nullptr, nullptr)};
        if (!reply.v) return {};
        const char* name = nullptr;
        g_variant_get(reply.v, "(&s)", &name);
        return name;
    }

    void owner_vanished() {
        if (owner.empty()) return;
        owner.clear();
        // The session died with the portal; closing it would reach no one.
        drop_session();
        show(has_portal, std::optional<bool>{});
        if (wanted) {
            std::fputs("[zilt] hotkey: the shortcut portal went away; waiting for it\n", stderr);
            show(unavailable, std::string("the desktop's shortcut service stopped"));
        }
    }

    void owner_appeared(const char* new_owner) {
        if (owner == new_owner) return;
        const bool restarted = owner.empty();
        owner = new_owner;
        if (!restarted || !wanted) return;
        closes_without_press = 0;
        post([this] {
            register_app_id();
            rebind("the portal is back");
        });
    }

    // The desktop ended our session (the portal's Session::Closed).
    void session_closed(const char* path) {
        if (session.empty() || session != path) return;
        drop_session();
        if (!wanted) return;
        if (++closes_without_press > kCloseBudget) {
            std::fputs("[zilt] hotkey: the desktop keeps ending the shortcut session; giving up\n",
                       stderr);
            show(unavailable,
                 std::string("the desktop ended the shortcut; choose the hotkey again to "
                             "bind it anew"));
            return;
        }
        show(unavailable, std::string("the desktop ended the shortcut; binding it again"));
        post([this] { rebind("the desktop ended the session"); });
    }

    // A bind the person asked for: kept across restarts when it holds.
    bool bind_wanted(const Accelerator& accel, std::shared_ptr<std::function<void()>> on_press) {
        closes_without_press = 0;
        if (!bind(accel, on_press)) return false;
        wanted = accel;
        wanted_press = std::move(on_press);
        return true;
    }

    void rebind(const char* why) {
        if (!wanted || !session.empty() || owner.empty()) return;
        std::fprintf(stderr, "[zilt] hotkey: binding again through the portal (%s)\n", why);
        const Accelerator accel = *wanted;
        if (bind(accel, wanted_press)) {
            show(unavailable, std::string());
            return;
        }
        show(unavailable, "the desktop's shortcut service refused it again: " + shown(fault));
    }

    void check_portal() {
        if (shown(has_portal)) return;
        if (!connect()) {
            show(fault, "no session bus: " + connect_error);
            show(has_portal, std::optional<bool>(false));
            return;
        }
        ErrorText e;
        VariantRef reply{g_dbus_connection_call_sync(
            bus, kPortalBus, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, limit_ms(), nullptr, &e.error)};
        guint32 version = 0;
        if (reply.v) {
            VariantRef inner;
            g_variant_get(reply.v, "(v)", &inner.v);
            if (g_variant_is_of_type(inner.v, G_VARIANT_TYPE_UINT32))
                version = g_variant_get_uint32(inner.v);
        }
        show(has_portal, std::optional<bool>(version >= 1));
        if (version < 1)
            show(fault, reply.v ? std::string("the portal offers no global shortcuts") : e.text());
    }

    // Calls `method` with a request token and waits for the request's Response.
    // Failures are written to `fault`.
    std::optional<Answer> request(const char* method, GVariant* args_without_options,
                                  const std::string& token, GVariantBuilder* options_dict) {
        const char* unique = g_dbus_connection_get_unique_name(bus);
        std::string path = request_path(unique ? unique : "", token);
        auto answer = std::make_unique<Answer>();
        auto subscribe = [&](const std::string& p) {
            return g_dbus_connection_signal_subscribe(
                bus, kPortalBus, kRequestInterface, "Response", p.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, on_response, answer.get(), nullptr);
        };
        guint subscription = subscribe(path);

        // The arguments with the options dictionary appended.
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_TUPLE);
        GVariantIter iter;
        g_variant_iter_init(&iter, args_without_options);
        while (GVariant* child = g_variant_iter_next_value(&iter)) {
            g_variant_builder_add_value(&args, child);
            g_variant_unref(child);
        }
        g_variant_unref(g_variant_ref_sink(args_without_options));
        g_variant_builder_add_value(&args, g_variant_builder_end(options_dict));

        ErrorText e;
        VariantRef reply{g_dbus_connection_call_sync(
            bus, kPortalBus, kPortalPath, kShortcutsInterface, method, g_variant_builder_end(&args),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, limit_ms(), nullptr, &e.error)};
        if (!reply.v) {
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            show(fault, std::string(method) + ": " + e.text());
            return std::nullopt;
        }
        const char* handle = nullptr;
        g_variant_get(reply.v, "(&o)", &handle);
        // Older portals choose the path themselves.
        if (path != handle && !answer->arrived) {
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            path = handle;
            subscription = subscribe(path);
        }

        bool late = false;
        GSource* timer = g_timeout_source_new(static_cast<guint>(limit_ms()));
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &late, nullptr);
        g_source_attach(timer, context);
        while (!answer->arrived && !late) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (!answer->arrived) {
            g_dbus_connection_call(bus, kPortalBus, path.c_str(), kRequestInterface, "Close",
                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                                   nullptr);
            show(fault, std::string(method) + ": no answer from the portal within " +
                            std::to_string(options.answer_limit.count()) + " ms");
            return std::nullopt;
        }
        return std::move(*answer);
    }

    bool create_session() {
        GVariantBuilder opts;
        g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
        const std::string token = request_token("zilt_");
        g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&opts, "{sv}", "session_handle_token",
                              g_variant_new_string(request_token("zilt_").c_str()));
        auto answer = request("CreateSession", g_variant_new("()"), token, &opts);
        if (!answer) return false;
        if (answer->code != 0) {
            show(fault, "CreateSession: the portal answered " + std::to_string(answer->code));
            return false;
        }
        const auto handle = path_or_text(answer->results.v, "session_handle");
        if (!handle || !g_variant_is_object_path(handle->c_str())) {
            show(fault, std::string("CreateSession: no session in the portal's answer"));
            return false;
        }
        session = *handle;
        closed_subscription = g_dbus_connection_signal_subscribe(
            bus, kPortalBus, kSessionInterface, "Closed", session.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant*,
               gpointer data) { static_cast<Worker*>(data)->session_closed(path); },
            this, nullptr);
        return true;
    }

    void subscribe_activated() {
        activated_subscription = g_dbus_connection_signal_subscribe(
            bus, kPortalBus, kShortcutsInterface, "Activated", kPortalPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* params, gpointer data) { static_cast<Worker*>(data)->activated(params); },
            this, nullptr);
    }

    void activated(GVariant* params) {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
        const char* from_session = nullptr;
        const char* id = nullptr;
        g_variant_get(params, "(&o&st@a{sv})", &from_session, &id, nullptr, nullptr);
        // Only our own session's one shortcut; anything else is not ours to act on.
        if (session.empty() || session != from_session || std::string_view(id) != kShowShortcutId)
            return;
        closes_without_press = 0;
        if (press)
            main_thread.post([fn = press] {
                if (*fn) (*fn)();
            });
    }

    // Binds on a new session; the portal allows one bind per session.
    bool bind(const Accelerator& accel, std::shared_ptr<std::function<void()>> on_press) {
        close_session();
        show(fault, std::string());
        check_portal();
        if (!shown(has_portal).value_or(false)) return false;
        if (!create_session()) return false;
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description",
                              g_variant_new_string(kShortcutDescription));
        g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                              g_variant_new_string(preferred_trigger(accel).c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(s@a{sv})", kShowShortcutId,
                              g_variant_builder_end(&props));
        GVariantBuilder opts;
        g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
        const std::string token = request_token("zilt_");
        g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        // Presses may come as soon as the bind answers.
        press = std::move(on_press);
        subscribe_activated();
        auto answer = request(
            "BindShortcuts",
            g_variant_new("(o@a(sa{sv})s)", session.c_str(), g_variant_builder_end(&shortcuts), ""),
            token, &opts);
        if (answer && answer->code == 2)
            show(fault, std::string("BindShortcuts: the portal answered with an error"));
        const auto bound =
            answer && answer->code == 0 ? bound_trigger(answer->results.v) : std::nullopt;
        if (!bound) {
            close_session();
            return false;
        }
        show(trigger, *bound);
        return true;
    }

    // Forgets the session without telling the portal.
    void drop_session() {
        if (activated_subscription)
            g_dbus_connection_signal_unsubscribe(bus, activated_subscription);
        activated_subscription = 0;
        if (closed_subscription) g_dbus_connection_signal_unsubscribe(bus, closed_subscription);
        closed_subscription = 0;
        press.reset();
        show(trigger, std::string());
        session.clear();
    }

    void close_session() {
        if (!session.empty())
            g_dbus_connection_call(bus, kPortalBus, session.c_str(), kSessionInterface, "Close",
                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                                   nullptr);
        drop_session();
    }
};

GlobalShortcutsPortal::GlobalShortcutsPortal(platform::MainThread& main_thread,
                                             PortalOptions options)
    : worker_(std::make_unique<Worker>(std::move(options), main_thread)),
      main_thread_(main_thread) {}

GlobalShortcutsPortal::~GlobalShortcutsPortal() = default;

bool GlobalShortcutsPortal::available() {
    // Known already: no wait behind a bind still in flight.
    if (const auto known = worker_->shown(worker_->has_portal)) return *known;
    worker_->run([w = worker_.get()] { w->check_portal(); });
    return worker_->shown(worker_->has_portal).value_or(false);
}

void GlobalShortcutsPortal::release_all() {
    if (press_) *press_ = nullptr;
    press_.reset();
    worker_->post([w = worker_.get()] {
        w->wanted.reset();
        w->wanted_press.reset();
        w->show(w->unavailable, std::string());
        w->close_session();
    });
}

void GlobalShortcutsPortal::grab_async(const Accelerator& accel, std::function<void()> on_press,
                                       std::function<void(bool)> done) {
    release_all();
    auto press = std::make_shared<std::function<void()>>(std::move(on_press));
    press_ = press;
    worker_->post([w = worker_.get(), accel, press, done = std::move(done)] {
        const bool bound = w->bind_wanted(accel, press);
        w->main_thread.post([done, bound] { done(bound); });
    });
}

std::string GlobalShortcutsPortal::fault() const { return worker_->shown(worker_->fault); }

platform::HotkeyStatus GlobalShortcutsPortal::status() const {
    platform::HotkeyStatus status;
    status.source = name();
    status.trigger = worker_->shown(worker_->trigger);
    status.unavailable = worker_->shown(worker_->unavailable);
    return status;
}

}  // namespace zilt::portal
