// Saves the whole X display (root window) as a PNG: zilt-screenshot OUTPUT.png
// Prints how many pixels are not black ("painted N"), so a caller can tell a
// window from an empty screen without decoding the file, and how many are
// neither black nor white ("ink M"): a web page that has not drawn yet is
// plain white, its text and controls are not.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("cannot open the display\n", stderr);
        return 1;
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    if (!shot) {
        std::fputs("cannot read the display\n", stderr);
        return 1;
    }
    long painted = 0;
    long ink = 0;
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] || p[1] || p[2]) ++painted;
            if ((p[0] || p[1] || p[2]) && (p[0] != 255 || p[1] != 255 || p[2] != 255)) ++ink;
        }
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr);
    g_object_unref(shot);
    if (!saved) {
        std::fprintf(stderr, "cannot save %s: %s\n", argv[1], error->message);
        g_error_free(error);
        return 1;
    }
    std::printf("painted %ld ink %ld\n", painted, ink);
    return 0;
}
