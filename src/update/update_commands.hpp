#pragma once
#include "lib/services.hpp"
#include "update/update_service.hpp"

namespace zilt {

// update_status, update_check and update_install.
void add_update_commands(Services& services, update::UpdateService& updates);

}  // namespace zilt
