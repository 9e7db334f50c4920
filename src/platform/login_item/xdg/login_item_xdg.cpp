#include "platform/login_item/xdg/login_item_xdg.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "build_config.hpp"

namespace zilt::xdg {

namespace fs = std::filesystem;

XdgLoginItem::XdgLoginItem(fs::path autostart_dir, std::string program, SafetyCheck check)
    : dir_(std::move(autostart_dir)), program_(std::move(program)), check_(std::move(check)) {}

std::optional<std::string> unsafe_to_autostart(const fs::path& program) {
    if (!program.is_absolute()) return program.string() + " is not an absolute path";
    const uid_t me = ::geteuid();
    // The program itself, then each folder up to the root.
    for (fs::path p = program;; p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            return "cannot check " + p.string() + ": " + std::strerror(errno);
        if (S_ISLNK(st.st_mode)) return p.string() + " is a symbolic link";
        if (st.st_uid != 0 && st.st_uid != me) return p.string() + " belongs to another user";
        if (st.st_mode & (S_IWGRP | S_IWOTH)) return p.string() + " can be written by other users";
        if (p == p.root_path()) return std::nullopt;
    }
}

fs::path XdgLoginItem::entry_path() const {
    return dir_ / (std::string(build::kIdentifier) + ".desktop");
}

TextStatus XdgLoginItem::set_enabled(bool enabled) {
    std::error_code ec;
    const fs::path path = entry_path();
    if (!enabled) {
        fs::remove(path, ec);
        if (ec) return TextStatus::failure("login item: " + ec.message());
        return {};
    }
    if (const auto unsafe = check_(program_))
        return TextStatus::failure("login item not written: " + *unsafe);
    fs::create_directories(dir_, ec);
    if (ec) return TextStatus::failure("login item: " + ec.message());
    // Write beside and rename, so a session starting meanwhile never reads half an entry.
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << autostart_entry(program_);
        if (!out.flush())
            return TextStatus::failure("login item: cannot write " + partial.string());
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
        } else if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\'' || ch == '>' ||
                   ch == '<' || ch == '~' || ch == '|' || ch == '&' || ch == ';' || ch == '*' ||
                   ch == '?' || ch == '#' || ch == '(' || ch == ')') {
            needs_quotes = true;
        }
        quoted += ch;
    }
    // A literal % must be doubled in Exec whether quoted or not.
    std::string exec = needs_quotes ? "\"" + quoted + "\"" : quoted;
    std::string out;
    for (char ch : exec) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '%')
            out += "%%";
        else if (ch == '\n')
            out += "\\n";  // a line break would end the Exec line
        else if (ch == '\r')
            out += "\\r";
        else
            out += ch;
    }
    return out;
}

std::string autostart_entry(const std::string& program) {
    return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + build::kProductName +
           "\n" + "Comment=" + build::kDescription + "\n" + "Exec=" + desktop_exec_quote(program) +
           "\n" + "Terminal=false\n" + "NoDisplay=true\n" + "X-GNOME-Autostart-enabled=true\n";
}

fs::path default_autostart_dir() { return fs::path(g_get_user_config_dir()) / "autostart"; }

std::string program_path_from_link(std::string link) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (link.ends_with(kDeleted)) link.resize(link.size() - kDeleted.size());
    return link;
}

std::string current_program_path() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(build::kPackageName) : program_path_from_link(exe.string());
}

}  // namespace zilt::xdg
