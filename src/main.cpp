// zilt-desktop: the tray application with its popup. Takes no options.
#include "desktop/desktop_app.hpp"

int main() { return zilt::desktop::run_desktop_app(); }
