#pragma once
#include <string>
#include <vector>

namespace zilt::desktop {

// The whole desktop program: single-instance guard, platform facilities,
// core, popup with the UI loaded, event loop; the setup sequence when the
// loop starts. `args` are the command line after the program's name.
// Returns the process's exit status.
int run_desktop_app(const std::vector<std::string>& args);

}  // namespace zilt::desktop
