#pragma once
#include <filesystem>
#include <string>

#include "platform/login_item.hpp"

namespace zilt::xdg {

// Start at sign-in through an XDG autostart entry.
class XdgLoginItem : public platform::LoginItem {
public:
    // `autostart_dir` is normally $XDG_CONFIG_HOME/autostart; `program` the executable to start.
    XdgLoginItem(std::filesystem::path autostart_dir, std::string program);
    TextStatus set_enabled(bool enabled) override;
    std::filesystem::path entry_path() const;

private:
    std::filesystem::path dir_;
    std::string program_;
};

// The program path as an Exec value of a desktop entry: quoted when needed,
// with the characters the format reserves escaped.
std::string desktop_exec_quote(const std::string& program);
// The whole autostart entry.
std::string autostart_entry(const std::string& program);

// $XDG_CONFIG_HOME/autostart (or ~/.config/autostart) and /proc/self/exe.
std::filesystem::path default_autostart_dir();
std::string current_program_path();

}  // namespace zilt::xdg
