#pragma once

namespace zilt::desktop {

// The whole desktop program: single-instance guard, platform facilities,
// core, popup with the UI loaded, event loop; the setup sequence when the
// loop starts. Returns the process's exit status.
int run_desktop_app();

}  // namespace zilt::desktop
