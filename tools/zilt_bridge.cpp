// zilt-bridge: the native core on the headless platform and the real Secret
// Service, behind a loopback HTTP endpoint, so UI-layer code in Node or in a
// browser can call the real commands. See `zilt-bridge --help`.
#include <sodium.h>
#include <sys/prctl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core.hpp"
#include "base/base64.hpp"
#include "base/png.hpp"
#include "build_config.hpp"
#include "http/exchange.hpp"
#include "platform/headless/headless_platform.hpp"
#include "platform/secrets/libsecret/secret_store_libsecret.hpp"
#include "zilt_bridge_server.hpp"

namespace {

constexpr const char* kHelp =
    "Usage: zilt-bridge [OPTIONS]\n"
    "\n"
    "A development tool, not part of the product. Serves the native command table\n"
    "and event stream on 127.0.0.1 for tests and UI development: the real core with\n"
    "the real Secret Service (under a service name of its own), every other platform\n"
    "facility in memory. Prints one line once it accepts connections:\n"
    "  zilt-bridge listening on http://127.0.0.1:PORT token TOKEN\n"
    "Every request needs the header \"Authorization: Bearer TOKEN\" (else 401).\n"
    "\n"
    "Endpoints:\n"
    "  POST /invoke {cmd, args}       -> {ok:true, value} or {ok:false, error}; error is the\n"
    "                                    CommandError {kind, message}, or a text for an\n"
    "                                    unknown command or a bad argument\n"
    "  GET  /events                   -> {events: [], next: N}: where the stream stands\n"
    "  GET  /events?after=N[&wait=MS] -> {events: [{id, event, payload}...], next}; waits up\n"
    "                                    to MS (default 25000, at most 60000) for an event\n"
    "                                    after id N\n"
    "  POST /emit {event, payload}    -> {ok:true}: emits through the core's event emitter\n"
    "  GET  /app                      -> {version, visible}\n"
    "  GET  /commands                 -> {commands: [...]}: the names the command table\n"
    "                                    answers to, the same table the popup's page calls\n"
    "  GET  /clipboard                -> {text, concealed, image}: the in-memory clipboard, for\n"
    "                                    tests; image is null or {width, height, pngB64}\n"
    "  POST /clipboard {text | pngB64, concealed}\n"
    "                                 -> {ok:true} or {ok:false, error}: puts a text or a PNG\n"
    "                                    (any PNG, as 8-bit RGBA) on the in-memory clipboard as\n"
    "                                    another program would; {} empties it\n"
    "\n"
    "Options:\n"
    "  --port N            TCP port on 127.0.0.1; 0 picks a free one (default 0)\n"
    "  --service NAME      Secret Service attribute service=NAME, to keep test runs apart\n"
    "                      (default com.vudiririzere.desktop.zilt-bridge: never the\n"
    "                      desktop app's own items unless asked for by name)\n"
    "  --memory-secrets    keep secrets in memory instead of the Secret Service\n"
    "  --exit-with-parent  stop when the process that started it ends\n"
    "  --help              show this text\n"
    "Stops on SIGINT or SIGTERM.\n";

// What main() acts on. parse() starts from these defaults and overwrites them one argument at a
// time, so when an option is repeated the last value wins.
struct Options {
    std::uint16_t port = 0;
    std::string service = std::string(zilt::build::kIdentifier) + ".zilt-bridge";
    bool memory_secrets = false;
    bool exit_with_parent = false;
    bool help = false;
};

// Returns nothing and fills `error` at the first argument it cannot use; main() then prints the
// text and exits with 2. Asking for help does not end the scan, so `--help --bogus` is still an
// error.
std::optional<Options> parse(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument as the option's value and moves `i` past it, so the loop
        // does not read it again as an option. Whatever follows is taken: in `--service --port`
        // the service name becomes "--port".
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--port") {
            const auto v = value();
            if (!v) return std::nullopt;
            char* end = nullptr;
            const unsigned long n = std::strtoul(v->c_str(), &end, 10);
            // Three separate cases: "" leaves `end` on the terminator and would otherwise pass as
            // 0, "80x" stops at the x, and 70000 does not fit a port. A number too large for
            // strtoul comes back as its maximum, so the range test catches that too.
            if (v->empty() || *end != '\0' || n > 65535) {
                error = "--port must be a number from 0 to 65535";
                return std::nullopt;
            }
            o.port = static_cast<std::uint16_t>(n);
        } else if (arg == "--service") {
            const auto v = value();
            if (!v) return std::nullopt;
            if (v->empty()) {
                error = "--service must not be empty";
                return std::nullopt;
            }
            o.service = *v;
        } else if (arg == "--memory-secrets") {
            o.memory_secrets = true;
        } else if (arg == "--exit-with-parent") {
            o.exit_with_parent = true;
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    return o;
}

// Any kind other than ok becomes the error form, with the reply's value passed through unchanged
// as the error, be it an object or plain text.
nlohmann::ordered_json answer(const zilt::InvokeReply& r) {
    using Kind = zilt::InvokeReply::Kind;
    if (r.kind == Kind::ok) return {{"ok", true}, {"value", r.value}};
    return {{"ok", false}, {"error", r.value}};
}

nlohmann::ordered_json clipboard_state(const zilt::headless::HeadlessClipboard& clipboard) {
    const auto text = clipboard.text();
    nlohmann::ordered_json image = nullptr;
    if (const auto held = clipboard.image()) {
        const auto png = zilt::png::encode_rgba(*held);
        image = {
            {"width", held->width},
            {"height", held->height},
            {"pngB64", png ? nlohmann::ordered_json(zilt::base64::encode(png.value())) : nullptr}};
    }
    return {{"text", text ? nlohmann::ordered_json(*text) : nullptr},
            {"concealed", clipboard.concealed()},
            {"image", image}};
}

nlohmann::ordered_json set_clipboard(zilt::headless::HeadlessClipboard& clipboard,
                                     const nlohmann::json& body) {
    auto refuse = [](const std::string& why) {
        return nlohmann::ordered_json{{"ok", false}, {"error", why}};
    };
    const auto text = body.find("text");
    const auto png_b64 = body.find("pngB64");
    const auto concealed = body.find("concealed");
    if (concealed != body.end() && !concealed->is_boolean())
        return refuse("concealed must be a boolean");
    const bool secret = concealed != body.end() && concealed->get<bool>();
    if (text != body.end() && png_b64 != body.end()) return refuse("give text or pngB64, not both");
    if (text != body.end()) {
        if (!text->is_string()) return refuse("text must be text");
        clipboard.set_text(text->get<std::string>(), secret);
    } else if (png_b64 != body.end()) {
        if (!png_b64->is_string()) return refuse("pngB64 must be text");
        const auto bytes = zilt::base64::decode(png_b64->get<std::string>());
        if (!bytes) return refuse("pngB64: " + bytes.error());
        auto image = zilt::png::decode_any(bytes.value(), {});
        if (!image) return refuse("pngB64: " + image.error());
        clipboard.set_image(std::move(image).value(), secret);
    } else {
        clipboard.set_text(std::nullopt);
    }
    return {{"ok", true}};
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = parse(argc, argv, error);
    if (!options) {
        std::cerr << "zilt-bridge: " << error << "\n";
        return 2;
    }
    if (options->help) {
        std::cout << kHelp;
        return 0;
    }
    if (sodium_init() < 0) {
        std::cerr << "zilt-bridge: libsodium failed to initialise\n";
        return 1;
    }
    if (options->exit_with_parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1) return 0;  // the parent is already gone
    }
    std::unique_ptr<zilt::secret_service::LibsecretStore> secret_service;
    if (!options->memory_secrets)
        secret_service = std::make_unique<zilt::secret_service::LibsecretStore>(options->service);
    zilt::headless::HeadlessPlatform headless(secret_service.get());
    zilt::TaskRuntime tasks;
    zilt::Core core(headless.platform, tasks);
    auto& main_thread = headless.main_thread;

    zilt::bridge::Handlers handlers;
    handlers.invoke = [&core, &main_thread](const std::string& cmd, const nlohmann::json& args,
                                            zilt::bridge::Handlers::Done done) {
        main_thread.post([&core, cmd, args, done] {
            try {
                core.commands.invoke(cmd, args, [done](zilt::InvokeReply r) { done(answer(r)); });
            } catch (const std::exception& e) {
                done({{"ok", false}, {"error", std::string("invoke failed: ") + e.what()}});
            }
        });
    };
    handlers.emit = [&headless, &main_thread](const std::string& event,
                                              const nlohmann::json& payload,
                                              zilt::bridge::Handlers::Done done) {
        main_thread.post([&headless, event, payload, done] {
            headless.events.emit(event, payload);
            done({{"ok", true}});
        });
    };
    handlers.app_info = [&headless, &main_thread](zilt::bridge::Handlers::Done done) {
        main_thread.post([&headless, done] {
            done({{"version", zilt::build::kVersion}, {"visible", headless.window.is_visible()}});
        });
    };
    handlers.commands = [&core, &main_thread](zilt::bridge::Handlers::Done done) {
        main_thread.post([&core, done] { done({{"commands", core.commands.names()}}); });
    };
    handlers.clipboard = [&headless](zilt::bridge::Handlers::Done done) {
        done(clipboard_state(headless.clipboard));
    };
    handlers.set_clipboard = [&headless](const nlohmann::json& body,
                                         zilt::bridge::Handlers::Done done) {
        done(set_clipboard(headless.clipboard, body));
    };

    const std::string token = zilt::bridge::random_token();
    zilt::bridge::Server server(token, std::move(handlers));
    std::atomic<bool> stopping{false};
    server.on_signal([&] {
        stopping = true;
        main_thread.post([] {});  // wakes the loop below
    });
    headless.events.set_sink([&server](const std::string& name, const nlohmann::json& payload) {
        server.publish(name, payload);
    });

    std::uint16_t port = 0;
    try {
        port = server.start(options->port);
    } catch (const std::exception& e) {
        std::cerr << "zilt-bridge: cannot listen on 127.0.0.1:" << options->port << ": " << e.what()
                  << "\n";
        return 1;
    }
    std::cout << "zilt-bridge listening on http://127.0.0.1:" << port << " token " << token
              << std::endl;

    // The headless main thread: command handlers and replies run here, one at a time.
    while (!stopping) main_thread.run_until([&] { return stopping.load(); }, std::chrono::hours(1));

    // No new requests, then the tasks under way finish while the core they
    // use still exists; the rest goes in reverse order of creation.
    server.stop();
    core.clear_timer.stop();
    zilt::http::abort_all();  // a held receive would otherwise keep us for its whole limit
    tasks.shutdown();
    return 0;
}
