#include <sodium.h>

#include <utility>

#include "base/base64.hpp"
#include "lib/identity.hpp"
#include "lib/services.hpp"

namespace zilt {

void add_identity_commands(Services& core) {
    // Answered once: a page loaded again later (the pairing may have changed
    // since) gets null, as does a page faster than the setup; it then asks the
    // keychain as before.
    core.commands.add("start_state", Runs::main, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            const auto start = std::exchange(core.start_state, std::nullopt);
            if (!start) return ordered_json(nullptr);
            ordered_json out{{"paired", start->paired}};
            if (!start->device_public_key.empty())
                out["devicePublicKey"] = start->device_public_key;
            return out;
        };
    });

    core.commands.add("device_public_key", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            auto key = load_or_create_identity(core.keychain);
            if (!key) return CmdResult<ordered_json>::failure(key.error());
            return ordered_json(key.value().public_key_b64());
        };
    });
}

// A signature over any bytes with the key that authenticates relay requests,
// and the key's removal: for a person's tools (zilt-cli), never for the page,
// where a script could sign relay requests in this device's name.
void add_device_key_tool_commands(Services& core) {
    core.commands.add("device_sign", Runs::serial, [&core](const ArgReader& args) -> CommandJob {
        return [&core, payload = args.text("payloadB64")]() -> CmdResult<ordered_json> {
            using R = CmdResult<ordered_json>;
            auto bytes = base64::decode(payload);
            if (!bytes) return R::failure(CommandError::crypto("bad payload: " + bytes.error()));
            auto key = load_or_create_identity(core.keychain);
            if (!key) return R::failure(key.error());
            const auto sig = key.value().sign(bytes.value());
            return ordered_json(base64::encode(sig));
        };
    });

    core.commands.add("device_clear", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            if (auto s = core.keychain.remove(entry::kDeviceIdentity); !s)
                return CmdResult<ordered_json>::failure(s.error());
            return ordered_json(nullptr);
        };
    });
}

}  // namespace zilt
