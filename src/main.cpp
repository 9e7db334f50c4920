// zilt-desktop: the tray application with its popup (options: --show, --help).
#include <string>
#include <vector>

#include "desktop/desktop_app.hpp"

int main(int argc, char** argv) {
    return zilt::desktop::run_desktop_app(std::vector<std::string>(argv + 1, argv + argc));
}
