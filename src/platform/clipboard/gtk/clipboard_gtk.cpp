#include "platform/clipboard/gtk/clipboard_gtk.hpp"

#include <gtk/gtk.h>
#include <sodium.h>

#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/png.hpp"
#include "base/wipe.hpp"

namespace zilt::gtk {
namespace {

using TextRead = TextResult<std::optional<std::string>>;
using ImageRead = TextResult<std::optional<platform::RgbaImage>>;

// GTK gives up on an unresponsive selection owner after its own timeout
// (about 30 s); a worker waits a little longer than that for the main loop.
constexpr auto kMainLoopWait = std::chrono::seconds(40);
constexpr const char* kMainLoopGone = "the main loop did not answer";
// The decoder's limit on each side of a clipboard image; the byte limit
// (Clipboard::kMaxImageBytes) is what binds in practice.
constexpr std::uint32_t kMaxReadSide = 65535;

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
    if (concealed)
        gtk_target_list_add(list, gdk_atom_intern_static_string(ClipboardGtk::kPasswordHintTarget),
                            0, kHint);
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);

    auto* offer = new Offer{text, concealed};
    const gboolean taken = gtk_clipboard_set_with_data(clipboard(), targets, static_cast<guint>(n),
                                                       provide, release, offer);
    gtk_target_table_free(targets, n);
    if (!taken) {
        release(nullptr, offer);  // GTK ignores the callbacks when it could not take the clipboard
        return TextStatus::failure("could not take ownership of the clipboard");
    }
    return {};
}

using Bytes = std::vector<std::uint8_t>;

// The PNG form of the clipboard's image; nothing when it offers none. Images
// are read in this one lossless form that every image-copying program on
// X11 offers, and decoded by a decoder with size limits rather than by
// whichever image loader matches what another program put there.
TextResult<std::optional<Bytes>> png_of(GtkSelectionData* data) {
    if (!data) return std::optional<Bytes>();
    const gint length = gtk_selection_data_get_length(data);
    const guchar* first = gtk_selection_data_get_data(data);
    std::optional<Bytes> out;
    if (length > 0 && first) out = Bytes(first, first + length);
    return out;
}

// Off the main thread: decoding a large image takes a while.
ImageRead image_from_png(const Bytes& png_bytes) {
    const auto size = png::read_size(png_bytes);
    if (!size) return ImageRead::failure("bad png: " + size.error());
    const auto bytes = png::rgba_bytes(size.value().width, size.value().height);
    if (!bytes || *bytes > platform::Clipboard::kMaxImageBytes)
        return std::optional<platform::RgbaImage>(
            platform::RgbaImage{size.value().width, size.value().height, {}});
    auto image = png::decode_any(png_bytes, {kMaxReadSide, platform::Clipboard::kMaxImageBytes});
    if (!image) return ImageRead::failure("bad png: " + image.error());
    return std::optional<platform::RgbaImage>(std::move(image).value());
}

TextResult<bool> concealed_of(GtkSelectionData* data) {
    if (!data) return false;
    const gint length = gtk_selection_data_get_length(data);
    const guchar* first = gtk_selection_data_get_data(data);
    return length > 0 && first &&
           std::string_view(reinterpret_cast<const char*>(first),
                            static_cast<std::size_t>(length)) == "secret";
}

TextStatus write_image_now(const platform::RgbaImage& image) {
    constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
        image.height > kMaxSide || image.pixels.size() / 4 / image.width != image.height ||
        image.pixels.size() % (4ull * image.width) != 0)
        return TextStatus::failure("image size does not match its pixels");
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    if (!pixbuf) return TextStatus::failure("could not make an image");
    gtk_clipboard_set_image(clipboard(), pixbuf);
    g_object_unref(pixbuf);
    return {};
}

// A clipboard left without an owner is what managers that put back their
// last text react to, and that text may be the secret being cleared. An empty
// concealed text is kept instead: the managers that honour the mark take it as
// the newest text without keeping it. It stays until another program copies;
// letting go of it at once would come before a manager had read it.
TextStatus clear_now() { return write_text_now("", true); }

}  // namespace

// GTK's owner-change signal, which X11 delivers through XFixes: connected once,
// on the main thread, forwarding to whichever listener is set.
struct ClipboardGtk::ChangeHook {
    std::mutex mutex;
    std::function<void()> listener;
    gulong handler = 0;

    static void owner_changed(GtkClipboard*, GdkEvent*, gpointer user) {
        auto* hook = static_cast<ChangeHook*>(user);
        std::function<void()> listener;
        {
            std::lock_guard lock(hook->mutex);
            listener = hook->listener;
        }
        if (listener) listener();
    }
};

ClipboardGtk::ClipboardGtk(platform::MainThread& main_thread)
    : main_thread_(main_thread),
      main_id_(std::this_thread::get_id()),
      change_hook_(std::make_unique<ChangeHook>()) {
    change_hook_->handler = g_signal_connect(
        clipboard(), "owner-change", G_CALLBACK(&ChangeHook::owner_changed), change_hook_.get());
}

ClipboardGtk::~ClipboardGtk() {
    if (change_hook_->handler && gdk_display_get_default())
        g_signal_handler_disconnect(clipboard(), change_hook_->handler);
}

template <typename R, typename F>
R ClipboardGtk::on_main(F&& work) {
    if (std::this_thread::get_id() == main_id_) return work();
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    main_thread_.post([done, work = std::forward<F>(work)]() mutable { done->set_value(work()); });
    if (result.wait_for(kMainLoopWait) != std::future_status::ready)
        return R::failure(kMainLoopGone);
    return result.get();
}

// Reads are asked for on the main loop and answered in GTK's callback while
// the calling thread waits: the gtk_clipboard_wait_for_* calls would spin a
// nested main loop, inside which the page's next command could start while
// another one is under way. A read on the main thread itself could only wait
// that way, so it is refused.
template <typename R>
R ClipboardGtk::request(std::function<void(std::function<void(R)>)> start) {
    if (std::this_thread::get_id() == main_id_)
        return R::failure("clipboard reads are not made on the main thread");
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    main_thread_.post([done, start = std::move(start)] {
        start([done](R value) { done->set_value(std::move(value)); });
    });
    if (result.wait_for(kMainLoopWait) != std::future_status::ready)
        return R::failure(kMainLoopGone);
    return result.get();
}

namespace {

// GTK's C callbacks carry the answer to the waiting thread.
template <typename R>
using Deliver = std::function<void(R)>;

template <typename R>
void request_contents(GdkAtom target, Deliver<R> deliver, R (*convert)(GtkSelectionData*)) {
    struct Pending {
        Deliver<R> deliver;
        R (*convert)(GtkSelectionData*);
    };
    gtk_clipboard_request_contents(
        clipboard(), target,
        [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(user));
            // GTK does not tell an owner that failed to answer from one
            // without this target; both count as nothing offered.
            pending->deliver(pending->convert(data));
        },
        new Pending{std::move(deliver), convert});
}

}  // namespace

TextRead ClipboardGtk::read_text() {
    return request<TextRead>([](Deliver<TextRead> deliver) {
        gtk_clipboard_request_text(
            clipboard(),
            [](GtkClipboard*, const gchar* text, gpointer user) {
                std::unique_ptr<Deliver<TextRead>> answer(static_cast<Deliver<TextRead>*>(user));
                (*answer)(TextRead(text ? std::optional<std::string>(text) : std::nullopt));
            },
            new Deliver<TextRead>(std::move(deliver)));
    });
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
    using PngRead = TextResult<std::optional<Bytes>>;
    const auto png_bytes = request<PngRead>([](Deliver<PngRead> deliver) {
        request_contents<PngRead>(gdk_atom_intern_static_string("image/png"), std::move(deliver),
                                  &png_of);
    });
    if (!png_bytes) return ImageRead::failure(png_bytes.error());
    if (!png_bytes.value()) return std::optional<platform::RgbaImage>();
    return image_from_png(*png_bytes.value());
}

TextResult<bool> ClipboardGtk::read_concealed() {
    return request<TextResult<bool>>([](Deliver<TextResult<bool>> deliver) {
        request_contents<TextResult<bool>>(
            gdk_atom_intern_static_string(ClipboardGtk::kPasswordHintTarget), std::move(deliver),
            &concealed_of);
    });
}

bool ClipboardGtk::on_change(std::function<void()> changed) {
    {
        std::lock_guard lock(change_hook_->mutex);
        change_hook_->listener = std::move(changed);
    }
    return gdk_display_supports_selection_notification(gdk_display_get_default());
}

TextStatus ClipboardGtk::write_image(const platform::RgbaImage& image) {
    return on_main<TextStatus>([image] { return write_image_now(image); });
}

TextStatus ClipboardGtk::clear() {
    return on_main<TextStatus>([] { return clear_now(); });
}

}  // namespace zilt::gtk
