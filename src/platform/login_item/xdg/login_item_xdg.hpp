#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/login_item/login_item.hpp"

namespace zilt::xdg {

// Why `program` must not be started at every sign-in, or nothing when it may:
// the program and every folder above it must be owned by root or by this user
// and writable by no one else. Otherwise (a build in /tmp, a folder shared
// with a group) another user could put their own program in its place and
// have it run in this person's session.
std::optional<std::string> unsafe_to_autostart(const std::filesystem::path& program);

// Start at sign-in through an XDG autostart entry.
class XdgLoginItem : public platform::LoginItem {
  public:
    using SafetyCheck = std::function<std::optional<std::string>(const std::filesystem::path&)>;

    // `autostart_dir` is normally $XDG_CONFIG_HOME/autostart; `program` the
    // executable to start. An entry is written only for a program `check` passes.
    XdgLoginItem(std::filesystem::path autostart_dir, std::string program,
                 SafetyCheck check = unsafe_to_autostart);
    TextStatus set_enabled(bool enabled) override;
    std::filesystem::path entry_path() const;

  private:
    std::filesystem::path dir_;
    std::string program_;
    SafetyCheck check_;
};

// The program path as an Exec value of a desktop entry: quoted when needed,
// with the characters the format reserves escaped.
std::string desktop_exec_quote(const std::string& program);
// The whole autostart entry.
std::string autostart_entry(const std::string& program);

// $XDG_CONFIG_HOME/autostart (or ~/.config/autostart) and /proc/self/exe.
std::filesystem::path default_autostart_dir();
std::string current_program_path();
// The path a /proc/self/exe link names, without the " (deleted)" the kernel
// appends once the file was replaced (an upgrade while running).
std::string program_path_from_link(std::string link);

}  // namespace zilt::xdg
