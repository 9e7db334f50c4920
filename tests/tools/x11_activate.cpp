// Brings a window to the front as a window manager would, for tests on a bare
// X server (no window manager sets _NET_ACTIVE_WINDOW there):
//   zilt-activate WINDOW_ID
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    char* end = nullptr;
    // Base 0 accepts decimal, octal and 0x-prefixed hexadecimal, so "0x2a00007" gives 44040199. A
    // wrong argument count gives 0, which the check below refuses along with trailing text and
    // values wider than 32 bits.
    const unsigned long id = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
    if (argc != 2 || !end || *end != '\0' || id == 0 || id > 0xFFFFFFFFul) {
        std::fprintf(stderr, "usage: %s WINDOW_ID\n", argv[0]);
        return 2;
    }
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(conn)) {
        std::fputs("cannot open the display\n", stderr);
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // XCB offers the screens only through an iterator, so screen number 2 takes two steps from the
    // first.
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
    // sizeof counts the terminating NUL, which is not part of an atom's name; hence the - 1 below.
    const char name[] = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, sizeof name - 1, name), nullptr);
    if (!atom) {
        std::fputs("cannot name the property\n", stderr);
        return 1;
    }
    const auto window = static_cast<xcb_window_t>(id);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, screens.data->root, atom->atom,
                        XCB_ATOM_WINDOW, 32, 1, &window);
    std::free(atom);
    xcb_void_cookie_t focus =
        xcb_set_input_focus_checked(conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    // This sends the queued requests, the property change included, and waits for the server's
    // verdict on the focus request.
    xcb_generic_error_t* error = xcb_request_check(conn, focus);
    xcb_disconnect(conn);
    // The error is the caller's own memory and stays valid after the disconnect.
    if (error) {
        std::fprintf(stderr, "cannot focus window %lu (X error %d)\n", id, error->error_code);
        std::free(error);
        return 1;
    }
    return 0;
}
