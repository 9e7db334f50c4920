#include "support/fake/fake_devices.hpp"

namespace zilt::fake {

std::optional<std::string> FakeClipboard::read_error() {
    std::lock_guard lock(mutex_);
    ++reads_;
    return read_error_;
}

std::optional<std::string> FakeClipboard::write_error() const {
    std::lock_guard lock(mutex_);
    return write_error_;
}

TextResult<std::optional<std::string>> FakeClipboard::read_text() {
    if (auto error = read_error()) return TextResult<std::optional<std::string>>::failure(*error);
    return HeadlessClipboard::read_text();
}

TextStatus FakeClipboard::write_text(const std::string& t, bool concealed) {
    if (auto error = write_error()) return TextStatus::failure(*error);
    return HeadlessClipboard::write_text(t, concealed);
}

TextResult<std::optional<platform::RgbaImage>> FakeClipboard::read_image() {
    if (auto error = read_error())
        return TextResult<std::optional<platform::RgbaImage>>::failure(*error);
    return HeadlessClipboard::read_image();
}

TextStatus FakeClipboard::write_image(const platform::RgbaImage& image) {
    if (auto error = write_error()) return TextStatus::failure(*error);
    return HeadlessClipboard::write_image(image);
}

TextStatus FakeClipboard::clear() {
    {
        std::lock_guard lock(mutex_);
        if (write_error_) return TextStatus::failure(*write_error_);
        // Counted before the listener hears of it, as a watcher may look.
        ++clears_;
    }
    return HeadlessClipboard::clear();
}

TextResult<bool> FakeClipboard::read_concealed() {
    {
        std::lock_guard lock(mutex_);
        if (read_error_) return TextResult<bool>::failure(*read_error_);
    }
    return HeadlessClipboard::read_concealed();
}

bool FakeClipboard::on_change(std::function<void()> changed) {
    {
        std::lock_guard lock(mutex_);
        if (!notifying_) return false;
    }
    return HeadlessClipboard::on_change(std::move(changed));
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
    {
        std::lock_guard lock(mutex_);
        notifying_ = on;
    }
    if (!on) HeadlessClipboard::on_change(nullptr);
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
