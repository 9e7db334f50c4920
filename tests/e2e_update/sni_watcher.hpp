#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainLoop GMainLoop;
typedef struct _GMainContext GMainContext;

namespace zilt::test {

// Plays the panel's side of the StatusNotifierItem protocol on the session
// bus, so a test sees the tray menu as exported over D-Bus (dbusmenu) and can
// click its items the way a panel does.
class SniWatcher {
  public:
    struct Item {
        int id = 0;
        std::string label;
        bool enabled = true;
    };

    SniWatcher();  // owns org.kde.StatusNotifierWatcher; throws when it cannot
    ~SniWatcher();
    SniWatcher(const SniWatcher&) = delete;
    SniWatcher& operator=(const SniWatcher&) = delete;

    bool has_item();
    // The menu's top-level items, separators left out; empty when unreadable.
    std::vector<Item> menu();
    // Sends "clicked" for the item whose label is `label`; false when there is none.
    bool click(const std::string& label);

  private:
    friend struct SniWatcherAccess;
    std::optional<std::pair<std::string, std::string>> item();  // bus name, object path

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::mutex mutex_;
    std::optional<std::pair<std::string, std::string>> item_;
};

}  // namespace zilt::test
