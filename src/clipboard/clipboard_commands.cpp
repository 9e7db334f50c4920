#include "clipboard/clipboard_commands.hpp"

#include "base/base64.hpp"
#include "base/png.hpp"
#include "base/wipe.hpp"

namespace zilt {
namespace {

// Images from other devices: no member of the group shares more than the
// watcher captures, so nothing larger is decoded.
constexpr png::Limits kPlacedImageLimits{16384, clipboard::kMaxCaptureImageBytes};

CmdStatus place_image(platform::Clipboard& clipboard, const std::string& png_b64) {
    const auto bad_png = [] { return CmdStatus::failure(CommandError::other("bad png")); };
    const auto bytes = base64::decode(png_b64);
    if (!bytes) return bad_png();
    const auto image = png::decode_rgba_strict(bytes.value(), kPlacedImageLimits);
    if (!image) return bad_png();
    if (auto written = clipboard.write_image(image.value()); !written)
        return CmdStatus::failure(CommandError::other("clipboard image: " + written.error()));
    return {};
}

}  // namespace

void add_clipboard_commands(Services& core, clipboard::SecretCopy& secret_copy,
                            clipboard::ClipWatcher& watcher) {
    // The countdown starts with the write, from the delay the settings last
    // gave: reading them now would wait on the keychain, password in place.
    core.commands.add(
        "copy_secret", Runs::main, [&core, &secret_copy](const ArgReader& args) -> CommandJob {
            // The value is usually a password: the job's own copy is wiped once it ran.
            return [&core, &secret_copy,
                    value = args.text("value")]() mutable -> CmdResult<ordered_json> {
                const auto placed = secret_copy.place(value);
                wipe(value);
                if (!placed) return CmdResult<ordered_json>::failure(placed.error());
                secret_copy.clear_after(placed.value(), core.settings_memo.clear_secs());
                return ordered_json(nullptr);
            };
        });
    core.commands.add("clip_watch_start", Runs::main, [&watcher](const ArgReader&) -> CommandJob {
        return [&watcher]() -> CmdResult<ordered_json> {
            watcher.start();
            return ordered_json(nullptr);
        };
    });
    core.commands.add("clip_watch_stop", Runs::main, [&watcher](const ArgReader&) -> CommandJob {
        return [&watcher]() -> CmdResult<ordered_json> {
            watcher.stop();
            return ordered_json(nullptr);
        };
    });
    core.commands.add("clip_place_image", Runs::main, [&core](const ArgReader& args) -> CommandJob {
        return [&core, png_b64 = args.text("pngB64")]() -> CmdResult<ordered_json> {
            const auto placed = place_image(core.platform.clipboard, png_b64);
            if (!placed) return CmdResult<ordered_json>::failure(placed.error());
            return ordered_json(nullptr);
        };
    });
}

}  // namespace zilt
