#pragma once
#include "relay/relay_client.hpp"

namespace zilt {
class Services;

// The six relay and clipboard-endpoint commands, each run as a task. Calling
// it again replaces them (tests pass shorter limits and a recording log).
void add_relay_commands(Services& core, relay::RelayClientConfig config = {});

}  // namespace zilt
