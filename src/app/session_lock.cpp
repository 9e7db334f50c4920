#include "app/session_lock.hpp"

#include "app/core.hpp"
#include "tray/tray_menu.hpp"

namespace zilt {

void lock_with_session(Core& core) {
    tray::on_item(core.platform, {}, "lock");
    core.secret_copy.clear_now();
}

}  // namespace zilt
