// Draws the tray icon: a dark navy rounded square with a brass dial, like the
// door of a safe. Usage: zilt-draw-tray-icon OUTPUT.png
#include <cairo.h>

#include <cmath>
#include <cstdio>

namespace {
constexpr int kSize = 64;

void rounded_square(cairo_t* cr, double x, double y, double side, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + side - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + side - r, y + side - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + side - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    const double c = kSize / 2.0;

    // Navy body with a faint top light.
    rounded_square(cr, 2, 2, kSize - 4, 13);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 2, 0, kSize - 2);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.13, 0.20, 0.36);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.06, 0.10, 0.21);
    cairo_set_source(cr, body);
    cairo_fill(cr);
    cairo_pattern_destroy(body);

    // Brass dial: outer ring, tick marks, inner face, handle bar.
    const double brass[] = {0.80, 0.63, 0.32};
    const double brass_dark[] = {0.55, 0.41, 0.18};
    cairo_arc(cr, c, c, 20, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, brass[0], brass[1], brass[2]);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.06, 0.10, 0.21);
    cairo_set_line_width(cr, 2);
    for (int i = 0; i < 12; ++i) {
        const double a = i * M_PI / 6;
        cairo_move_to(cr, c + 16 * std::cos(a), c + 16 * std::sin(a));
        cairo_line_to(cr, c + 19 * std::cos(a), c + 19 * std::sin(a));
    }
    cairo_stroke(cr);
    cairo_arc(cr, c, c, 12, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, brass_dark[0], brass_dark[1], brass_dark[2]);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, brass[0], brass[1], brass[2]);
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, c - 8, c + 8);
    cairo_line_to(cr, c + 8, c - 8);
    cairo_stroke(cr);
    cairo_arc(cr, c, c, 3.5, 0, 2 * M_PI);
    cairo_fill(cr);

    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, argv[1]);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
