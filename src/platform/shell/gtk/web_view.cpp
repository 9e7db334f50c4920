#include "platform/shell/gtk/web_view.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/wipe.hpp"
#include "build_config.hpp"
#include "platform/shell/gtk/page_message.hpp"
#include "platform/shell/gtk/page_script.hpp"

namespace zilt::gtk {

namespace {
constexpr int kPopupWidth = 408;
constexpr int kPopupHeight = 566;
constexpr const char* kResourceRoot = "/com/vudiririzere/desktop/ui";

void respond_not_found(WebKitURISchemeRequest* request) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the application");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Serves the embedded UI bundle with the content-security policy.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request)
                           ? webkit_uri_scheme_request_get_path(request)
                           : "";
    if (path.empty() || path == "/") path = "/index.html";
    if (path.find("/..") != std::string::npos) return respond_not_found(request);
    GBytes* bytes = g_resources_lookup_data((kResourceRoot + path).c_str(),
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return respond_not_found(request);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type_for(path).c_str());
    // The header set replaces what set_content_type stored; without the type
    // in it, nosniff makes WebKit refuse the stylesheets.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type_for(path).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::filesystem::path app_dir(const char* base) {
    return std::filesystem::path(base) / build::kIdentifier / "webview";
}

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
    return TRUE;
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page holds session keys and passwords and draws what other devices
// share: its process runs in the engine's sandbox (bubblewrap, with D-Bus
// through xdg-dbus-proxy). Without bubblewrap the engine could not start the
// page at all, so the program then runs it unconfined and says so.
void confine_web_process(WebKitWebContext* context) {
    gchar* bwrap = g_find_program_in_path("bwrap");
    if (bwrap) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        g_free(bwrap);
        return;
    }
    std::fputs(
        "[zilt] warning: bubblewrap (bwrap) is not installed; the page runs without the web "
        "engine's sandbox\n",
        stderr);
}
}  // namespace

void prepare_web_engine() {
    // The page is small and does its work in short bursts after a key press: the
    // interpreter runs it in a few more milliseconds, and without the JIT the web
    // process stays about 7 MB smaller (the optimising compilers' code and output
    // never page in). Base64 of images, the one long loop, uses the engine's codec.
    // An explicit setting in the environment wins.
    g_setenv("JSC_useJIT", "false", FALSE);
}

PopupWebView::PopupWebView() {
    // Local storage (the recent-sites list) lives under the XDG data folder.
    const std::string data_dir = app_dir(g_get_user_data_dir()).string();
    const std::string cache_dir = app_dir(g_get_user_cache_dir()).string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    confine_web_process(context);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                           nullptr);
    g_signal_connect(
        content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
        G_CALLBACK(on_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, build::kDeveloperBuild);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content, "settings", settings,
                                         nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    if (!build::kDeveloperBuild)
        g_signal_connect(view_, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(refuse_new_window), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    gtk_widget_set_size_request(GTK_WIDGET(view_), kPopupWidth, kPopupHeight);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_set_name(GTK_WIDGET(window_), "main");
    gtk_window_set_title(window_, build::kProductName);
    gtk_window_set_role(window_, "main");
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_default_size(window_, kPopupWidth, kPopupHeight);
    gtk_window_set_keep_above(window_, TRUE);
    gtk_window_stick(window_);
    gtk_window_set_skip_taskbar_hint(window_, TRUE);
    gtk_window_set_skip_pager_hint(window_, TRUE);
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_accept_focus(window_, TRUE);
    gtk_window_set_focus_on_map(window_, TRUE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_realize(GTK_WIDGET(window_));
}

void PopupWebView::load() { webkit_web_view_load_uri(view_, kStartUrl); }

gboolean PopupWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    // Only the application's own pages load, in this view.
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(nav));
    const std::string uri =
        webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    const std::string own = std::string(kAppScheme) + "://main/";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind(own, 0) == 0)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void PopupWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A reload starts a new page that has to announce itself again.
    if (event == WEBKIT_LOAD_STARTED) static_cast<PopupWebView*>(self)->page_listening_ = false;
}

gboolean PopupWebView::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
    auto* me = static_cast<PopupWebView*>(self);
    // Messages carry passwords (copy_secret): read from the page's value without
    // JSON text, and no copy of their texts outlives the dispatch.
    auto message = read_page_value(value);
    if (!message || !message->is_object()) {
        if (message) wipe_strings(*message);
        webkit_script_message_reply_return_error_message(reply, "malformed message");
        return TRUE;
    }
    try {
        me->handle_message(*message, jsc_value_get_context(value), reply);
    } catch (const std::exception& e) {
        webkit_script_message_reply_return_error_message(reply, e.what());
    }
    wipe_strings(*message);
    return TRUE;
}

void PopupWebView::handle_message(const nlohmann::json& message, JSCContext* context,
                                  WebKitScriptMessageReply* reply) {
    const auto answer_text = [context](WebKitScriptMessageReply* r, const SecretString& json) {
        JSCValue* js = jsc_value_new_from_json(context, json.c_str());
        webkit_script_message_reply_return_value(r, js);
        g_object_unref(js);
    };
    const auto answer = [answer_text](WebKitScriptMessageReply* r,
                                      const nlohmann::ordered_json& value) {
        answer_text(r, wiping_dump(value));
    };
    const std::string kind = message.value("kind", "");
    if (kind == "ready") {
        answer(reply, nullptr);
        page_ready();
    } else if (kind == "drag") {
        answer(reply, nullptr);
        begin_move();
    } else if (kind == "query" && message.contains("what") && message["what"].is_string() &&
               query_) {
        answer(reply, query_(message["what"].get<std::string>()));
    } else if (kind == "invoke" && message.contains("cmd") && message["cmd"].is_string() &&
               dispatch_) {
        nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
        // The reply may come after this handler returns (task commands): keep it and its context
        // alive.
        webkit_script_message_reply_ref(reply);
        g_object_ref(context);
        // Replies carry secrets too (the roster's session keys, the group key).
        dispatch_(message["cmd"].get<std::string>(), args,
                  [reply, context, answer_text](InvokeReply r) {
                      answer_text(reply, reply_text(std::move(r)));
                      webkit_script_message_reply_unref(reply);
                      g_object_unref(context);
                  });
        wipe_strings(args);
    } else {
        webkit_script_message_reply_return_error_message(reply, "malformed message");
    }
}

void PopupWebView::page_ready() {
    page_listening_ = true;
    for (const auto& script : held_events_.take()) run_script(script);
}

void PopupWebView::deliver_event(const std::string& name, const nlohmann::json& payload) {
    std::string script = event_script(name, payload);
    if (page_listening_)
        run_script(script);
    else if (held_events_.hold(std::move(script)))
        std::fprintf(
            stderr,
            "[zilt] warning: the page is not listening yet; dropping its oldest waiting events\n");
}

// A press on the page's header: the frameless window follows the pointer.
void PopupWebView::begin_move() {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk_window || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk_window, nullptr, &mask);
    // The page's message comes after the press; if the button is already up a
    // move would stick to the pointer until the next click.
    if (!(mask & GDK_BUTTON1_MASK)) return;
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

void PopupWebView::run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebViewEventEmitter::emit(const std::string& name, const nlohmann::json& payload) {
    if (std::this_thread::get_id() == main_id_)
        view_.deliver_event(name, payload);
    else
        main_.post([&view = view_, name, payload] { view.deliver_event(name, payload); });
}

}  // namespace zilt::gtk
