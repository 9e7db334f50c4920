#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/hotkey/hotkey_chooser.hpp"
#include "platform/shell/main_thread.hpp"

namespace zilt::kglobalaccel {

// The accelerator as one Qt key code with its modifier bits; nothing for a
// key Qt names otherwise than we know.
std::optional<int> qt_key_code(const Accelerator& accel);
// A Qt key code back as accelerator text ("Ctrl+Alt+F"); empty when unknown.
std::string qt_key_text(int code);

struct KGlobalAccelOptions {
    std::string component;       // the app id
    std::string component_name;  // shown in KDE's shortcut settings
    std::chrono::milliseconds answer_limit = std::chrono::seconds(5);
    std::string bus_address;  // empty: the session bus
};

// The hotkey through KDE's global shortcut service, where the portal offers
// none. The service is spoken to from a bus worker thread, so a service that
// stops answering never holds the main thread; grabs answer and presses
// arrive on the main thread. A bound key is bound again when the service
// restarts.
class KGlobalAccelHotkeys : public platform::HotkeySource {
  public:
    KGlobalAccelHotkeys(platform::MainThread& main_thread, KGlobalAccelOptions options);
    ~KGlobalAccelHotkeys() override;
    KGlobalAccelHotkeys(const KGlobalAccelHotkeys&) = delete;
    KGlobalAccelHotkeys& operator=(const KGlobalAccelHotkeys&) = delete;

    const char* name() const override { return "kglobalaccel"; }
    // Asks the bus daemon, not the service, whether the service runs.
    void probe(std::function<void(bool)> done) override;
    void release_all() override;
    void grab_async(const Accelerator& accel, std::function<void()> on_press,
                    std::function<void(bool)> done) override;
    std::string fault() const override;
    platform::HotkeyStatus status() const override;

  private:
    struct Service;
    std::unique_ptr<Service> service_;
    std::shared_ptr<std::function<void()>> press_;  // read and changed on the main thread only
};

}  // namespace zilt::kglobalaccel
