#pragma once
#include "platform/clipboard/clipboard.hpp"
#include "platform/front_app/front_app.hpp"
#include "platform/hotkey/hotkeys.hpp"
#include "platform/login_item/login_item.hpp"
#include "platform/secrets/secret_store.hpp"
#include "platform/shell/event_emitter.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/tray.hpp"
#include "platform/shell/window.hpp"
#include "platform/tools/tool_runner.hpp"

namespace zilt::platform {

// The desktop facilities the core reaches the world through. The owner keeps
// the implementations alive for the core's lifetime.
struct Platform {
    SecretStore& secrets;
    PopupWindow& window;
    Tray& tray;
    Hotkeys& hotkeys;
    Clipboard& clipboard;
    LoginItem& login_item;
    EventEmitter& events;
    MainThread& main_thread;
    ToolRunner& tools;
    FrontApp& front_app;
};

}  // namespace zilt::platform
