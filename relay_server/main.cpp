// zilt-relay: see `zilt-relay --help`.
#include <iostream>

#include "net/server.hpp"
#include "service/options.hpp"
#include "store_factory.hpp"

int main(int argc, char** argv) {
    using namespace zilt::relay_server;
    ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::cout << help_text();
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "zilt-relay: " << parsed.error << "\n";
        return 2;
    }
    const RelayOptions& options = *parsed.options;
    try {
        auto clock = std::make_shared<SystemClock>();
        auto log = stderr_log();
        RelayServer server(options, make_service_parts(options, clock, log), clock, log);
        server.stop_on_signals();
        server.start();
        std::cout << "zilt-relay listening on " << server.url() << std::endl;
        server.wait();
    } catch (const std::exception& e) {
        std::cerr << "zilt-relay: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
