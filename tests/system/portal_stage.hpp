#pragma once
// The real xdg-desktop-portal frontend with the test's shortcuts backend
// (tests/tools/shortcuts_portal_backend.py) on a bus of their own, so each
// test chooses how the desktop's side behaves.
#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/eventually.hpp"
#include "system/relay_processes.hpp"

namespace zilt::test {

inline constexpr const char* kPortalFrontend = "/usr/libexec/xdg-desktop-portal";
inline constexpr const char* kTestBackendName = "org.freedesktop.impl.portal.desktop.zilttest";

// A private session bus: dbus-daemon printing its address; or, given an
// address, a bus that is already there.
class PrivateBus {
  public:
    explicit PrivateBus(std::string existing) : address_(std::move(existing)) {}
    // No activatable services: only what a test starts is there.
    explicit PrivateBus(const std::filesystem::path& config_dir) {
        std::filesystem::create_directories(config_dir);
        const auto config = config_dir / "bus.conf";
        std::ofstream(config) << R"(<busconfig><type>session</type>
<listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy>
</busconfig>)";
        daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon",
                                                 "--config-file=" + config.string(), "--nofork",
                                                 "--print-address=1"});
        const auto line = daemon_->first_line();
        if (!line || line->empty()) throw std::runtime_error("dbus-daemon did not start");
        address_ = *line;
    }
    const std::string& address() const { return address_; }

    // Whether `name` has an owner on this bus now.
    bool has_owner(const std::string& name) const {
        GDBusConnection* c = connect();
        if (!c) return false;
        GVariant* r = g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &owned);
            g_variant_unref(r);
        }
        g_object_unref(c);
        return owned;
    }

    // A call on this bus; the reply, or nothing on an error.
    std::optional<std::string> call(const std::string& dest, const std::string& path,
                                    const std::string& iface, const std::string& method,
                                    GVariant* args) const {
        GDBusConnection* c = connect();
        if (!c) return std::nullopt;
        GVariant* r = g_dbus_connection_call_sync(c, dest.c_str(), path.c_str(), iface.c_str(),
                                                  method.c_str(), args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_object_unref(c);
        if (!r) return std::nullopt;
        std::string out;
        if (g_variant_n_children(r) == 1) {
            GVariant* first = g_variant_get_child_value(r, 0);
            if (g_variant_is_of_type(first, G_VARIANT_TYPE_STRING))
                out = g_variant_get_string(first, nullptr);
            g_variant_unref(first);
        }
        g_variant_unref(r);
        return out;
    }

  private:
    GDBusConnection* connect() const {
        return g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    std::optional<ChildProcess> daemon_;
    std::string address_;
};

// The portal's frontend and the test backend in `mode` ("bind", "error",
// "silent"; "no-shortcuts": a backend for another portal only), on `bus`
// (DBUS_SESSION_BUS_ADDRESS when empty).
class PortalStage {
  public:
    PortalStage(const std::string& bus_address, const std::string& mode,
                const std::filesystem::path& scratch) {
        namespace fs = std::filesystem;
        fs::create_directories(scratch / "portals");
        fs::create_directories(scratch / "config" / "xdg-desktop-portal");
        std::ofstream(scratch / "portals" / "zilttest.portal")
            << "[portal]\nDBusName=" << kTestBackendName
            << "\nInterfaces=org.freedesktop.impl.portal."
            << (mode == "no-shortcuts" ? "Inhibit" : "GlobalShortcuts") << "\nUseIn=zilttest\n";
        // Newer frontends choose backends here instead of UseIn.
        std::ofstream(scratch / "config" / "xdg-desktop-portal" / "portals.conf")
            << "[preferred]\ndefault=zilttest\n";
        std::vector<std::string> env{
            "/usr/bin/env", "XDG_DESKTOP_PORTAL_DIR=" + (scratch / "portals").string(),
            "XDG_CONFIG_HOME=" + (scratch / "config").string(), "XDG_CURRENT_DESKTOP=zilttest"};
        if (!bus_address.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
        auto backend = env;
        backend.insert(backend.end(),
                       {"/usr/bin/python3", ZILT_PORTAL_BACKEND_PATH, kTestBackendName, mode});
        backend_.emplace(backend);
        if (backend_->first_line() != "ready")
            throw std::runtime_error("the test portal backend did not start");
        auto frontend = env;
        frontend.insert(frontend.end(), {kPortalFrontend, "--replace"});
        frontend_.emplace(frontend);
    }

  private:
    std::optional<ChildProcess> backend_;
    std::optional<ChildProcess> frontend_;
};

}  // namespace zilt::test
