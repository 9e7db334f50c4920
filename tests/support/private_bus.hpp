#pragma once
#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testing/run_process.hpp"

namespace zilt::test {

// A private D-Bus bus for tests: a dbus-daemon of its own, with no
// activatable services (only what a test starts is there) and ended with the
// object; or, given an address, a bus that is already there.
class PrivateBus {
  public:
    explicit PrivateBus(std::string existing) : address_(std::move(existing)) {}
    PrivateBus() {
        char tmpl[] = "/tmp/zilt-bus.XXXXXX";
        if (!mkdtemp(tmpl)) return;
        config_dir_ = tmpl;
        const auto config = config_dir_ / "bus.conf";
        std::ofstream(config) << R"(<busconfig><type>session</type>
<listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy>
</busconfig>)";
        const auto r = run_process({"dbus-daemon", "--config-file=" + config.string(), "--fork",
                                    "--print-address=1", "--print-pid=1"});
        const auto nl = r.out.find('\n');
        if (r.status != 0 || nl == std::string::npos) return;
        address_ = r.out.substr(0, nl);
        pid_ = std::stoi(r.out.substr(nl + 1));
    }
    ~PrivateBus() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        std::error_code ec;
        if (!config_dir_.empty()) std::filesystem::remove_all(config_dir_, ec);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

    // A new connection, or null.
    GDBusConnection* connect() const {
        return g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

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

    // A call on this bus; the reply's one text (empty for another reply), or
    // nothing on an error.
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
    std::filesystem::path config_dir_;
    std::string address_;
    int pid_ = -1;
};

}  // namespace zilt::test
