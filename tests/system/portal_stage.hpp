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
#include "support/private_bus.hpp"
#include "testing/child_process.hpp"

namespace zilt::test {

inline constexpr const char* kPortalFrontend = "/usr/libexec/xdg-desktop-portal";
inline constexpr const char* kTestBackendName = "org.freedesktop.impl.portal.desktop.zilttest";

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
        if (backend_->line() != "ready")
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
