// zilt-desktop: the tray application with its popup. Takes no options.
#include "platform/gtk/desktop_app.hpp"

int main() { return zilt::gtk::run_desktop_app(); }
