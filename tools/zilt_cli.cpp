// zilt-cli: runs one native command against the real Secret Service, with the
// headless platform for window, tray and hotkeys.
//   zilt-cli invoke COMMAND [JSON-ARGS]
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/core.hpp"
#include "build_config.hpp"
#include "platform/headless/headless_platform.hpp"
#include "platform/secrets/libsecret/secret_store_libsecret.hpp"

namespace {

int usage() {
    std::cerr << "usage: zilt-cli invoke COMMAND [JSON-ARGS]\n"
                 "Runs one native command and prints its JSON result; on failure prints the\n"
                 "error as one JSON line on standard error and exits with status 1.\n";
    // Status 2 marks a misused command line, while 1 means bad JSON or a failed command.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        usage();
        return 0;
    }
    if (argc < 3 || argc > 4 || std::string(argv[1]) != "invoke") return usage();

    nlohmann::json args = nlohmann::json::object();
    if (argc == 4) {
        args = nlohmann::json::parse(argv[3], nullptr, false);
        if (args.is_discarded()) {
            std::cerr << nlohmann::json("json: JSON-ARGS is not valid JSON").dump() << "\n";
            return 1;
        }
    }

    zilt::secret_service::LibsecretStore secrets(zilt::build::kIdentifier);
    zilt::headless::HeadlessPlatform headless(&secrets);
    zilt::TaskRuntime tasks;
    zilt::Core core(headless.platform, tasks);
    zilt::add_device_key_tool_commands(core);

    std::optional<zilt::InvokeReply> reply;
    core.commands.invoke(argv[2], args, [&](zilt::InvokeReply r) { reply = std::move(r); });
    headless.main_thread.run_until([&] { return reply.has_value(); }, std::chrono::hours(1));
    tasks.shutdown();

    const auto text = reply->value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (reply->kind == zilt::InvokeReply::Kind::ok) {
        std::cout << text << "\n";
        return 0;
    }
    std::cerr << text << "\n";
    return 1;
}
