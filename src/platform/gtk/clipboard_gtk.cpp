#include "platform/gtk/clipboard_gtk.hpp"

#include <gtk/gtk.h>
#include <sodium.h>

#include <chrono>
#include <future>
#include <limits>

#include "base/wipe.hpp"

namespace zilt::gtk {
namespace {

using TextRead = TextResult<std::optional<std::string>>;
using ImageRead = TextResult<std::optional<platform::RgbaImage>>;

// GTK gives up on an unresponsive selection owner after its own timeout
// (about 30 s); a worker waits a little longer than that for the main loop.
constexpr auto kMainLoopWait = std::chrono::seconds(40);
constexpr const char* kMainLoopGone = "the main loop did not answer";

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// What the clipboard offers while this program owns it.
struct Offer {
    std::string text;
    bool concealed;
};

enum TargetInfo : guint { kText = 1, kHint = 2 };

void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    const auto* offer = static_cast<const Offer*>(user);
    if (info == kHint) {
        static const char secret[] = "secret";
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(secret), sizeof secret - 1);
        return;
    }
    gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
}

void release(GtkClipboard*, gpointer user) {
    auto* offer = static_cast<Offer*>(user);
    // The text may be a password: do not leave it in freed memory.
    if (!offer->text.empty()) sodium_memzero(offer->text.data(), offer->text.size());
    delete offer;
}

TextStatus write_text_now(const std::string& text, bool concealed) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<gint>::max()))
        return TextStatus::failure("text too large");
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kText);
    if (concealed) gtk_target_list_add(list, gdk_atom_intern_static_string(ClipboardGtk::kPasswordHintTarget), 0, kHint);
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);

    auto* offer = new Offer{text, concealed};
    const gboolean taken = gtk_clipboard_set_with_data(clipboard(), targets, static_cast<guint>(n), provide, release, offer);
    gtk_target_table_free(targets, n);
    if (!taken) {
        release(nullptr, offer);  // GTK ignores the callbacks when it could not take the clipboard
        return TextStatus::failure("could not take ownership of the clipboard");
    }
    return {};
}

TextRead read_text_now() {
    // GTK does not tell an owner that failed to answer from a clipboard
    // without text; both count as no text.
    gchar* text = gtk_clipboard_wait_for_text(clipboard());
    if (!text) return std::optional<std::string>();
    std::string out(text);
    g_free(text);
    return std::optional<std::string>(std::move(out));
}

ImageRead read_image_now() {
    GdkPixbuf* read = gtk_clipboard_wait_for_image(clipboard());
    if (!read) return std::optional<platform::RgbaImage>();
    // Read pixbufs may come without alpha; make it 8-bit RGBA either way.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(read, FALSE, 0, 0, 0);
    g_object_unref(read);
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4) {
        if (rgba) g_object_unref(rgba);
        return ImageRead::failure("unsupported image format");
    }
    platform::RgbaImage image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    image.pixels.reserve(row * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        image.pixels.insert(image.pixels.end(), pixels + y * stride, pixels + y * stride + row);
    g_object_unref(rgba);
    return std::optional<platform::RgbaImage>(std::move(image));
}

TextStatus write_image_now(const platform::RgbaImage& image) {
    constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
        image.pixels.size() / 4 / image.width != image.height || image.pixels.size() % (4ull * image.width) != 0)
        return TextStatus::failure("image size does not match its pixels");
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    if (!pixbuf) return TextStatus::failure("could not make an image");
    gtk_clipboard_set_image(clipboard(), pixbuf);
    g_object_unref(pixbuf);
    return {};
}

TextStatus clear_now() {
    gtk_clipboard_clear(clipboard());
    return {};
}

}  // namespace

ClipboardGtk::ClipboardGtk(platform::MainThread& main_thread)
    : main_thread_(main_thread), main_id_(std::this_thread::get_id()) {}

ClipboardGtk::~ClipboardGtk() = default;

template <typename R, typename F>
R ClipboardGtk::on_main(F&& work) {
    if (std::this_thread::get_id() == main_id_) return work();
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    main_thread_.post([done, work = std::forward<F>(work)]() mutable { done->set_value(work()); });
    if (result.wait_for(kMainLoopWait) != std::future_status::ready) return R::failure(kMainLoopGone);
    return result.get();
}

// From another thread the read is asked for on the main loop and answered in
// a callback: gtk_clipboard_wait_for_text would spin a nested main loop, inside
// which the page's next command could start while another one is under way.
TextRead ClipboardGtk::read_text() {
    if (std::this_thread::get_id() == main_id_) return read_text_now();
    using Promise = std::promise<TextRead>;
    auto done = std::make_shared<Promise>();
    auto result = done->get_future();
    main_thread_.post([done] {
        gtk_clipboard_request_text(
            clipboard(),
            [](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<Promise>> promise(static_cast<std::shared_ptr<Promise>*>(data));
                (*promise)->set_value(TextRead(text ? std::optional<std::string>(text) : std::nullopt));
            },
            new std::shared_ptr<Promise>(done));
    });
    if (result.wait_for(kMainLoopWait) != std::future_status::ready) return TextRead::failure(kMainLoopGone);
    return result.get();
}

TextStatus ClipboardGtk::write_text(const std::string& text, bool concealed) {
    // The text may be a password: the copy handed to the main loop is wiped once written.
    return on_main<TextStatus>([copy = std::make_shared<std::string>(text), concealed] {
        auto written = write_text_now(*copy, concealed);
        wipe(*copy);
        return written;
    });
}

ImageRead ClipboardGtk::read_image() {
    return on_main<ImageRead>([] { return read_image_now(); });
}

TextStatus ClipboardGtk::write_image(const platform::RgbaImage& image) {
    return on_main<TextStatus>([image] { return write_image_now(image); });
}

TextStatus ClipboardGtk::clear() {
    return on_main<TextStatus>([] { return clear_now(); });
}

}  // namespace zilt::gtk
