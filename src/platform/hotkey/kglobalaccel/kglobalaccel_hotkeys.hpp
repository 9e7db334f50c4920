#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/hotkey/hotkey_chooser.hpp"

typedef struct _GDBusConnection GDBusConnection;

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
// none. Main thread only: its presses arrive on the main loop. A bound key
// is bound again when the service restarts.
class KGlobalAccelHotkeys : public platform::HotkeySource {
  public:
    explicit KGlobalAccelHotkeys(KGlobalAccelOptions options);
    ~KGlobalAccelHotkeys() override;
    KGlobalAccelHotkeys(const KGlobalAccelHotkeys&) = delete;
    KGlobalAccelHotkeys& operator=(const KGlobalAccelHotkeys&) = delete;

    const char* name() const override { return "kglobalaccel"; }
    bool available() override;
    void release_all() override;
    // Answers before it returns: the service's calls are made on the spot.
    void grab_async(const Accelerator& accel, std::function<void()> on_press,
                    std::function<void(bool)> done) override;
    std::string fault() const override { return fault_; }
    platform::HotkeyStatus status() const override;

    void pressed(const std::string& component, const std::string& action);

    // The service's unique name now; null while it is gone.
    void owner_changed(const char* owner);

  private:
    GDBusConnection* bus();
    bool bind(const Accelerator& accel);
    void watch_owner();
    void unsubscribe();
    KGlobalAccelOptions options_;
    GDBusConnection* bus_ = nullptr;
    unsigned subscription_ = 0;
    std::function<void()> on_press_;
    std::string trigger_;
    std::string fault_;
    std::string unavailable_;
    std::optional<Accelerator> wanted_;
    unsigned owner_watch_ = 0;
    std::string owner_;
    bool owner_seen_ = false;
};

}  // namespace zilt::kglobalaccel
