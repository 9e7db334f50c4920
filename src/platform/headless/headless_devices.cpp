#include "platform/headless/headless_devices.hpp"

namespace zilt::headless {

TextResult<std::optional<std::string>> HeadlessClipboard::read_text() {
    std::lock_guard lock(mutex_);
    return text_;
}

TextStatus HeadlessClipboard::write_text(const std::string& t, bool concealed) {
    {
        std::lock_guard lock(mutex_);
        text_ = t;
        image_.reset();
        concealed_ = concealed;
    }
    changed();
    return {};
}

TextResult<std::optional<platform::RgbaImage>> HeadlessClipboard::read_image() {
    std::lock_guard lock(mutex_);
    return image_;
}

TextStatus HeadlessClipboard::write_image(const platform::RgbaImage& image) {
    {
        std::lock_guard lock(mutex_);
        image_ = image;
        text_.reset();
        concealed_ = false;
    }
    changed();
    return {};
}

TextStatus HeadlessClipboard::clear() {
    // As the desktop's clipboard clears: an empty concealed text.
    {
        std::lock_guard lock(mutex_);
        text_ = std::string();
        image_.reset();
        concealed_ = true;
    }
    changed();
    return {};
}

TextResult<bool> HeadlessClipboard::read_concealed() {
    std::lock_guard lock(mutex_);
    return concealed_;
}

bool HeadlessClipboard::on_change(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    listener_ = changed ? std::make_shared<std::function<void()>>(std::move(changed)) : nullptr;
    return true;
}

void HeadlessClipboard::changed() {
    std::shared_ptr<std::function<void()>> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener) (*listener)();
}

void HeadlessClipboard::set_text(std::optional<std::string> t, bool concealed) {
    set_content(std::move(t), std::nullopt, concealed);
}

void HeadlessClipboard::set_image(std::optional<platform::RgbaImage> image, bool concealed) {
    set_content(std::nullopt, std::move(image), concealed);
}

void HeadlessClipboard::set_content(std::optional<std::string> t,
                                    std::optional<platform::RgbaImage> image, bool concealed) {
    {
        std::lock_guard lock(mutex_);
        text_ = std::move(t);
        image_ = std::move(image);
        concealed_ = concealed;
    }
    changed();
}

std::optional<std::string> HeadlessClipboard::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::optional<platform::RgbaImage> HeadlessClipboard::image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

bool HeadlessClipboard::concealed() const {
    std::lock_guard lock(mutex_);
    return concealed_;
}

std::optional<std::string> HeadlessToolRunner::run(const std::string& path,
                                                   const std::vector<std::string>& args,
                                                   std::chrono::milliseconds limit) {
    return std::nullopt;
}

}  // namespace zilt::headless
