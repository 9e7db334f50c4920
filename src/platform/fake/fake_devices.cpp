#include "platform/fake/fake_devices.hpp"

namespace zilt::fake {

TextResult<std::optional<std::string>> FakeClipboard::read_text() {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (read_error_) return TextResult<std::optional<std::string>>::failure(*read_error_);
    return text_;
}

TextStatus FakeClipboard::write_text(const std::string& t, bool concealed) {
    {
        std::lock_guard lock(mutex_);
        if (write_error_) return TextStatus::failure(*write_error_);
        text_ = t;
        image_.reset();
        concealed_ = concealed;
    }
    changed();
    return {};
}

TextResult<std::optional<platform::RgbaImage>> FakeClipboard::read_image() {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (read_error_) return TextResult<std::optional<platform::RgbaImage>>::failure(*read_error_);
    return image_;
}

TextStatus FakeClipboard::write_image(const platform::RgbaImage& image) {
    {
        std::lock_guard lock(mutex_);
        if (write_error_) return TextStatus::failure(*write_error_);
        image_ = image;
        text_.reset();
        concealed_ = false;
    }
    changed();
    return {};
}

TextStatus FakeClipboard::clear() {
    {
        std::lock_guard lock(mutex_);
        if (write_error_) return TextStatus::failure(*write_error_);
        text_.reset();
        image_.reset();
        concealed_ = false;
        ++clears_;
    }
    changed();
    return {};
}

TextResult<bool> FakeClipboard::read_concealed() {
    std::lock_guard lock(mutex_);
    if (read_error_) return TextResult<bool>::failure(*read_error_);
    return concealed_;
}

bool FakeClipboard::on_change(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    if (!notifying_) return false;
    listener_ = changed ? std::make_shared<std::function<void()>>(std::move(changed)) : nullptr;
    return true;
}

void FakeClipboard::changed() {
    std::shared_ptr<std::function<void()>> listener;
    {
        std::lock_guard lock(mutex_);
        if (notifying_) listener = listener_;
    }
    if (listener) (*listener)();
}

void FakeClipboard::set_text(std::optional<std::string> t, bool concealed) {
    set_content(std::move(t), std::nullopt, concealed);
}

void FakeClipboard::set_image(std::optional<platform::RgbaImage> image, bool concealed) {
    set_content(std::nullopt, std::move(image), concealed);
}

void FakeClipboard::set_content(std::optional<std::string> t,
                                std::optional<platform::RgbaImage> image, bool concealed) {
    {
        std::lock_guard lock(mutex_);
        text_ = std::move(t);
        image_ = std::move(image);
        concealed_ = concealed;
    }
    changed();
}

std::optional<std::string> FakeClipboard::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::optional<platform::RgbaImage> FakeClipboard::image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

bool FakeClipboard::concealed() const {
    std::lock_guard lock(mutex_);
    return concealed_;
}

int FakeClipboard::clears() const {
    std::lock_guard lock(mutex_);
    return clears_;
}

int FakeClipboard::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

void FakeClipboard::fail_reads(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    read_error_ = std::move(error);
}

void FakeClipboard::fail_writes(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}

void FakeClipboard::notifying(bool on) {
    std::lock_guard lock(mutex_);
    notifying_ = on;
    if (!on) listener_.reset();
}

std::optional<std::string> FakeToolRunner::run(const std::string& path,
                                               const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::lock_guard lock(mutex_);
    runs_.push_back({argv, limit});
    const auto it = script_.find(argv);
    return it == script_.end() ? std::nullopt : it->second;
}

void FakeToolRunner::answer(std::vector<std::string> argv, std::optional<std::string> output) {
    std::lock_guard lock(mutex_);
    script_[std::move(argv)] = std::move(output);
}

std::vector<FakeToolRunner::Run> FakeToolRunner::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

}  // namespace zilt::fake
