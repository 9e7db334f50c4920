#pragma once
#include "clipboard/secret_copy.hpp"
#include "lib/services.hpp"

namespace zilt {

// copy_secret, writing through `secret_copy`.
void add_clipboard_commands(Services& services, clipboard::SecretCopy& secret_copy);

}  // namespace zilt
