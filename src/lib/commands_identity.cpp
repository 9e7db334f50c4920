#include <sodium.h>

#include "base/base64.hpp"
#include "lib/identity.hpp"
#include "lib/services.hpp"

namespace zilt {

void add_identity_commands(Services& core) {
    core.commands.add("device_public_key", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            auto key = load_or_create_identity(core.keychain);
            if (!key) return CmdResult<ordered_json>::failure(key.error());
            return ordered_json(key.value().public_key_b64());
        };
    });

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
}

}  // namespace zilt
