#pragma once
#include "clipboard/clip_watcher.hpp"
#include "clipboard/secret_copy.hpp"
#include "lib/services.hpp"

namespace zilt {

// copy_secret, writing through `secret_copy`; clip_watch_start and
// clip_watch_stop, driving `watcher`; clip_place_image; clip_thumbnail.
void add_clipboard_commands(Services& services, clipboard::SecretCopy& secret_copy,
                            clipboard::ClipWatcher& watcher);

}  // namespace zilt
