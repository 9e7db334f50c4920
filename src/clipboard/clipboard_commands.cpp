#include "clipboard/clipboard_commands.hpp"

#include "base/base64.hpp"
#include "base/png.hpp"
#include "base/wipe.hpp"
#include "clipboard/thumbnail.hpp"

namespace zilt {
namespace {

// Images from other devices: no member of the group shares more than the
// watcher captures, so nothing larger is decoded.
constexpr png::Limits kPlacedImageLimits{16384, clipboard::kMaxCaptureImageBytes};

CmdResult<RgbaImage> decode_shared_image(const std::string& png_b64) {
    const auto bad_png = [] {
        return CmdResult<RgbaImage>::failure(CommandError::other("bad png"));
    };
    const auto bytes = base64::decode(png_b64);
    if (!bytes) return bad_png();
    auto image = png::decode_rgba_strict(bytes.value(), kPlacedImageLimits);
    if (!image) return bad_png();
    return std::move(image).value();
}

CmdStatus place_image(platform::Clipboard& clipboard, const std::string& png_b64) {
    const auto image = decode_shared_image(png_b64);
    if (!image) return CmdStatus::failure(image.error());
    if (auto written = clipboard.write_image(image.value()); !written)
        return CmdStatus::failure(CommandError::other("clipboard image: " + written.error()));
    return {};
}

// The page never decodes another device's image itself: it draws this small
// PNG, made here from pixels the strict decoder accepted, so none of the web
// engine's image decoders ever sees bytes from outside.
CmdResult<ordered_json> thumbnail(const std::string& png_b64) {
    const auto image = decode_shared_image(png_b64);
    if (!image) return CmdResult<ordered_json>::failure(image.error());
    const auto small = clipboard::shrink_to_fit(image.value(), clipboard::kThumbnailWidth,
                                                clipboard::kThumbnailHeight);
    const auto png = png::encode_rgba(small);
    if (!png)
        return CmdResult<ordered_json>::failure(CommandError::other("thumbnail: " + png.error()));
    return ordered_json(base64::encode(png.value()));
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
    // Decoding and shrinking a large image takes a while: off the main thread.
    core.commands.add("clip_thumbnail", Runs::task, [](const ArgReader& args) -> CommandJob {
        return [png_b64 = args.text("pngB64")] { return thumbnail(png_b64); };
    });
}

}  // namespace zilt
