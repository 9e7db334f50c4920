#pragma once

namespace zilt::gtk {

// Makes the embedded UI bundle and tray icon visible to g_resources_lookup_data.
// Safe to call more than once.
void register_ui_resources();

}  // namespace zilt::gtk
