#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/shell/command_seam.hpp"
#include "platform/shell/event_emitter.hpp"
#include "platform/shell/gtk/held_events.hpp"
#include "platform/shell/main_thread.hpp"

namespace zilt::gtk {

// Serves the embedded UI under this scheme: zilt-app://main/index.html.
inline constexpr const char* kAppScheme = "zilt-app";
inline constexpr const char* kStartUrl = "zilt-app://main/index.html";

// Settings of the web engine that its processes read from the environment at
// start; call before any thread starts (setenv is not thread-safe).
void prepare_web_engine();

using platform::CommandDispatcher;
using platform::InvokeReply;
// The shell's own queries from the page: "version" and "visible".
using ShellQuery = std::function<nlohmann::ordered_json(const std::string& what)>;

// Where page events go on the main thread: the web view, or a recorder in tests.
class PageEvents {
  public:
    virtual ~PageEvents() = default;
    virtual void deliver_event(const std::string& name, const nlohmann::json& payload) = 0;
};

// The popup's top-level window with the web view that renders the UI. Main
// thread only. The window is created hidden and is never destroyed.
class PopupWebView : public PageEvents {
  public:
    PopupWebView();
    PopupWebView(const PopupWebView&) = delete;
    PopupWebView& operator=(const PopupWebView&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    void set_dispatcher(CommandDispatcher dispatch) { dispatch_ = std::move(dispatch); }
    void set_shell_query(ShellQuery query) { query_ = std::move(query); }
    void load();

    // Hands an event to the page, or keeps it until the page says it listens.
    void deliver_event(const std::string& name, const nlohmann::json& payload) override;

  private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer);
    void handle_message(const nlohmann::json& message, JSCContext* context,
                        WebKitScriptMessageReply* reply);
    void page_ready();
    void begin_move();
    void run_script(const std::string& script);

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    CommandDispatcher dispatch_;
    ShellQuery query_;
    bool page_listening_ = false;
    HeldEvents held_events_;
};

// Events from any thread, delivered to the page on the main thread. An event
// emitted on the main thread goes to the page at once, ahead of what its
// caller does next ("Lock" emits zilt://lock, then hides the popup).
// Construct it on the main thread.
class WebViewEventEmitter : public platform::EventEmitter {
  public:
    WebViewEventEmitter(PageEvents& view, platform::MainThread& main_thread)
        : view_(view), main_(main_thread), main_id_(std::this_thread::get_id()) {}
    void emit(const std::string& name, const nlohmann::json& payload) override;

  private:
    PageEvents& view_;
    platform::MainThread& main_;
    std::thread::id main_id_;
};

}  // namespace zilt::gtk
