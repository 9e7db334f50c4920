#include "platform/xdg/login_item_xdg.hpp"

#include <glib.h>

#include <fstream>
#include <system_error>

#include "build_config.hpp"

namespace zilt::xdg {

namespace fs = std::filesystem;

XdgLoginItem::XdgLoginItem(fs::path autostart_dir, std::string program)
    : dir_(std::move(autostart_dir)), program_(std::move(program)) {}

fs::path XdgLoginItem::entry_path() const { return dir_ / (std::string(build::kIdentifier) + ".desktop"); }

TextStatus XdgLoginItem::set_enabled(bool enabled) {
    std::error_code ec;
    const fs::path path = entry_path();
    if (!enabled) {
        fs::remove(path, ec);
        if (ec) return TextStatus::failure("login item: " + ec.message());
        return {};
    }
    fs::create_directories(dir_, ec);
    if (ec) return TextStatus::failure("login item: " + ec.message());
    // Write beside and rename, so a session starting meanwhile never reads half an entry.
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << autostart_entry(program_);
        if (!out.flush()) return TextStatus::failure("login item: cannot write " + partial.string());
    }
    fs::rename(partial, path, ec);
    if (ec) {
        fs::remove(partial, ec);
        return TextStatus::failure("login item: " + ec.message());
    }
    return {};
}

std::string desktop_exec_quote(const std::string& program) {
    // Exec quoting: inside double quotes, `"`, `` ` ``, `$` and `\` take a
    // backslash; then the value itself escapes every `\` once more.
    bool needs_quotes = program.empty();
    std::string quoted;
    for (char ch : program) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') {
            quoted += '\\';
            needs_quotes = true;
        } else if (ch == ' ' || ch == '\t' || ch == '\'' || ch == '>' || ch == '<' || ch == '~' || ch == '|' ||
                   ch == '&' || ch == ';' || ch == '*' || ch == '?' || ch == '#' || ch == '(' || ch == ')') {
            needs_quotes = true;
        }
        quoted += ch;
    }
    // A literal % must be doubled in Exec whether quoted or not.
    std::string exec = needs_quotes ? "\"" + quoted + "\"" : quoted;
    std::string out;
    for (char ch : exec) {
        if (ch == '\\') out += "\\\\";
        else if (ch == '%') out += "%%";
        else if (ch == '\n') out += "\\n";
        else out += ch;
    }
    return out;
}

std::string autostart_entry(const std::string& program) {
    return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + build::kProductName + "\n" +
           "Comment=" + build::kDescription + "\n" + "Exec=" + desktop_exec_quote(program) + "\n" +
           "Terminal=false\n" + "NoDisplay=true\n" + "X-GNOME-Autostart-enabled=true\n";
}

fs::path default_autostart_dir() { return fs::path(g_get_user_config_dir()) / "autostart"; }

std::string current_program_path() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(build::kPackageName) : exe.string();
}

}  // namespace zilt::xdg
