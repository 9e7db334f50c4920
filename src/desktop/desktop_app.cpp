#include "desktop/desktop_app.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core.hpp"
#include "app/launch_options.hpp"
#include "app/session_lock.hpp"
#include "app/startup.hpp"
#include "base/guard.hpp"
#include "build_config.hpp"
#include "context/hotkey_press.hpp"
#include "desktop/show_action.hpp"
#include "http/exchange.hpp"
#include "lib/popup.hpp"
#include "platform/clipboard/gtk/clipboard_gtk.hpp"
#include "platform/front_app/atspi/atspi_bus.hpp"
#include "platform/front_app/atspi/front_app_atspi.hpp"
#include "platform/front_app/x11/front_app_x11.hpp"
#include "platform/glib/bus_call.hpp"
#include "platform/hotkey/sources/hotkey_sources.hpp"
#include "platform/login_item/xdg/login_item_xdg.hpp"
#include "platform/secrets/libsecret/secret_store_libsecret.hpp"
#include "platform/session/logind/session_lock_signals.hpp"
#include "platform/session/session.hpp"
#include "platform/shell/gtk/gtk_main_thread.hpp"
#include "platform/shell/gtk/indicator_tray.hpp"
#include "platform/shell/gtk/popup_window.hpp"
#include "platform/shell/gtk/ui_resources.hpp"
#include "platform/shell/gtk/web_view.hpp"
#include "platform/tools/posix/tool_runner_posix.hpp"
#include "platform/updater/linux/release_updater.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_notice.hpp"

namespace zilt::desktop {
using namespace gtk;
using secret_service::LibsecretStore;
using x11::FrontAppX11;
using xdg::current_program_path;
using xdg::default_autostart_dir;
using xdg::XdgLoginItem;

namespace {

constexpr int kTaskThreads = 8;

// On a Wayland session X11 sees only the windows of XWayland clients; the
// accessibility bus sees every application that registers on it.
std::unique_ptr<platform::FrontApp> front_app_for_session(const platform::Session& session,
                                                          atspi::AtspiBus& bus) {
    if (session.wayland()) return std::make_unique<atspi::FrontAppAtspi>(bus);
    return std::make_unique<FrontAppX11>(std::string(), FrontAppX11::kPinLimit, &bus);
}

void start_failure(const std::string& error) {
    std::fprintf(stderr, "error while running Zilt desktop: %s\n", error.c_str());
}

// The indicator host reads the icon from a file; the PNG ships inside the program.
std::optional<std::string> write_tray_icon() {
    GBytes* png = g_resources_lookup_data("/com/vudiririzere/desktop/shell/tray-icon.png",
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!png) return std::nullopt;
    const auto dir = std::filesystem::path(g_get_user_runtime_dir()) / build::kIdentifier;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto path = dir / "tray-icon.png";
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(png, &size));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    g_bytes_unref(png);
    if (!out.flush()) return std::nullopt;
    return path.string();
}

// One call to the bus itself on the application's connection; the answer is not needed.
void call_bus(GApplication* app, const char* method, GVariant* args) {
    glib::call(g_application_get_dbus_connection(app), glib::bus_daemon(method), args,
               G_VARIANT_TYPE("(u)"), std::chrono::seconds(2));
}

// Releases from the configured feed, installed over this program's folder.
release::ReleaseUpdaterConfig updater_config(GApplication* app) {
    release::ReleaseUpdaterConfig config;
    config.endpoint = build::kUpdateEndpoint;
    config.public_keys = build::kUpdatePublicKey;
    config.where.current_version = build::kVersion;
    config.where.arch = release::machine_arch();
    config.program = current_program_path();
    config.archive_top = build::kPackageName;
    // The new program must find the single-instance name free, or it would
    // hand over to this process, which is about to be replaced.
    config.before_restart = [app] {
        call_bus(app, "ReleaseName", g_variant_new("(s)", build::kIdentifier));
    };
    // Still running after all: a second launch must find this copy again.
    config.restart_failed = [app] {
        call_bus(app, "RequestName",
                 g_variant_new("(su)", build::kIdentifier, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE));
    };
    return config;
}

// Everything that lives from the primary instance's start to its end, in
// creation order; it is destroyed in reverse, after stop().
struct Desktop {
    Desktop(GApplication* application, platform::Session where, std::string icon_path)
        : app(application),
          session(std::move(where)),
          secrets(build::kIdentifier),
          clipboard(main_thread),
          hotkeys(hotkey_sources(session, main_thread)),
          login_item(default_autostart_dir(), current_program_path()),
          front_app(front_app_for_session(session, accessibility)),
          popup(web_view.window(), !session.wayland()),
          events(web_view, main_thread),
          tray(std::move(icon_path), tray::kTrayId, tray::kTooltip, main_thread),
          platform{secrets,    popup,  tray,        *hotkeys, clipboard,
                   login_item, events, main_thread, tools,    *front_app},
          tasks(kTaskThreads),
          updater(updater_config(application)),
          core(platform, tasks, [this] { hotkey_pressed(); },
               {.updater = &updater,
                .update_log = update::default_update_log_path(build::kIdentifier),
                .update_limits = {}}) {
        web_view.set_dispatcher([this](const std::string& name, const nlohmann::json& args,
                                       std::function<void(InvokeReply)> reply) {
            core.commands.invoke(name, args, std::move(reply));
        });
        web_view.set_shell_query([this](const std::string& what) -> nlohmann::ordered_json {
            if (what == "version") return build::kVersion;
            if (what == "visible") return popup.is_visible();
            return nullptr;
        });
        GDBusConnection* system_bus = logind::bus_or_null(G_BUS_TYPE_SYSTEM);
        lock_signals = std::make_unique<logind::SessionLockSignals>(
            system_bus, g_application_get_dbus_connection(app), [this](const std::string& why) {
                std::fprintf(stderr, "[zilt] %s: locking\n", why.c_str());
                lock_with_session(core);
            });
        if (system_bus) g_object_unref(system_bus);
    }

    GApplication* app;
    platform::Session session;
    GtkMainThread main_thread;
    LibsecretStore secrets;
    ClipboardGtk clipboard;
    std::unique_ptr<platform::HotkeyChooser> hotkeys;
    XdgLoginItem login_item;
    posix::PosixToolRunner tools;
    atspi::AtspiBus accessibility;
    std::unique_ptr<platform::FrontApp> front_app;
    PopupWebView web_view;
    GtkPopupWindow popup;
    WebViewEventEmitter events;
    IndicatorTray tray;
    platform::Platform platform;
    TaskRuntime tasks;
    release::ReleaseUpdater updater;
    Core core;
    std::unique_ptr<logind::SessionLockSignals> lock_signals;
    bool set_up = false;
    bool press_when_set_up = false;  // --show arrived before the setup finished
    int exit_status = 0;

    void hotkey_pressed() {
        on_hotkey_press(*front_app, events, tasks, [this] { (void)show_popup(popup); });
    }

    // What the hotkey does, for the command route (`zilt-desktop --show`).
    void press(const std::string& activation_token) {
        popup.use_activation_token(activation_token);
        if (!set_up) {
            press_when_set_up = true;
            return;
        }
        hotkey_pressed();
    }

    // The event loop has ended: nothing new may start, and the work under way
    // finishes while everything it refers to still exists.
    void stop() {
        hotkeys->release_all();
        web_view.set_dispatcher({});
        core.clear_timer.stop();
        http::abort_all();  // a held receive would otherwise keep quitting waiting
        tasks.shutdown();
    }
};

void activate(GApplication* app, Desktop& desktop) {
    if (desktop.set_up) {
        // A second launch asked the running copy to come forward.
        (void)show_popup(desktop.popup);
        return;
    }
    desktop.set_up = true;
    SetupHooks hooks;
    hooks.tray.quit = [app] { g_application_quit(app); };
    // The stored pairing has been read and the first popup decided on; a
    // --show that came before is pressed now.
    hooks.finished = [&desktop] {
        std::fprintf(stderr, "[zilt] set up\n");
        if (desktop.press_when_set_up) desktop.hotkey_pressed();
        desktop.press_when_set_up = false;
    };
    const auto result = run_setup(desktop.core, hooks);
    if (!result) {
        std::fprintf(stderr, "[zilt] setup failed: %s\n", result.error().c_str());
        desktop.exit_status = 1;
        g_application_quit(app);
        return;
    }
    const bool watcher = status_notifier_watcher_present(g_application_get_dbus_connection(app));
    if (const auto notice = tray::missing_tray_notice(desktop.session, watcher)) {
        std::fprintf(stderr, "[zilt] no tray host on this session: %s\n", notice->c_str());
        desktop.events.emit("zilt://notice", {{"id", tray::kTrayMissingNotice}, {"text", *notice}});
    }
}

void on_activate(GApplication* app, gpointer data) {
    guard_callback("activation", [app, data] { activate(app, *static_cast<Desktop*>(data)); });
}

}  // namespace

int run_desktop_app(const std::vector<std::string>& args) {
    const auto options = parse_launch_options(args);
    if (!options) {
        std::fprintf(stderr, "zilt-desktop: %s\n\n%s", options.error().c_str(), kLaunchUsage);
        return 2;
    }
    if (options.value().help) {
        std::fputs(kLaunchUsage, stdout);
        return 0;
    }
    // Read before GTK starts: GDK takes DESKTOP_STARTUP_ID out of the environment.
    const std::string activation_token =
        launch_activation_token([](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            return v ? std::optional<std::string>(v) : std::nullopt;
        });

    prepare_web_engine();
    // GDK stays on X11 wherever an X server answers (XWayland included): the
    // clipboard can then be owned and cleared without the focus. Only a
    // Wayland session without XWayland runs GDK on Wayland.
    const platform::Session session = platform::current_session();
    const platform::GdkBackend backend = session.gdk_backend();
    gdk_set_allowed_backends(platform::gdk_backend_name(backend));
    if (!gtk_init_check(nullptr, nullptr)) {
        start_failure(backend == platform::GdkBackend::wayland ? "cannot open the Wayland display"
                                                               : "cannot open the X11 display");
        return 1;
    }

    GtkApplication* gtk_app = gtk_application_new(build::kIdentifier, G_APPLICATION_DEFAULT_FLAGS);
    GApplication* app = G_APPLICATION(gtk_app);
    glib::Error error;
    if (!g_application_register(app, nullptr, error.out())) {
        start_failure(error ? error->message : "cannot register the application");
        g_object_unref(gtk_app);
        return 1;
    }
    if (g_application_get_is_remote(app)) {
        // The running copy shows its popup; this one ends before any setup,
        // but not before the message has left.
        if (options.value().show) {
            forward_show(app, activation_token);
        } else {
            g_application_activate(app);
            if (GDBusConnection* bus = g_application_get_dbus_connection(app))
                g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        g_object_unref(gtk_app);
        return 0;
    }

    std::unique_ptr<Desktop> desktop;
    register_ui_resources();
    try {
        const auto icon = write_tray_icon();
        if (!icon) throw std::runtime_error("cannot write the tray icon");
        desktop = std::make_unique<Desktop>(app, session, *icon);
    } catch (const std::exception& e) {
        start_failure(e.what());
        g_object_unref(gtk_app);
        return 1;
    }
    std::fprintf(stderr, "[zilt] %s %s started\n", build::kPackageName, build::kVersion);
    desktop->web_view.load();

    g_signal_connect(app, "activate", G_CALLBACK(on_activate), desktop.get());
    add_show_action(app, [d = desktop.get()](const std::string& token) { d->press(token); });
    if (options.value().show) desktop->press(activation_token);
    g_application_hold(app);  // the popup is only ever hidden; the tray keeps the program alive
    const int loop_status = g_application_run(app, 0, nullptr);
    const int status = desktop->exit_status ? desktop->exit_status : loop_status;
    desktop->stop();
    desktop.reset();
    g_object_unref(gtk_app);
    return status;
}

}  // namespace zilt::desktop
