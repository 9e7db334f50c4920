#include "platform/hotkey/accelerator.hpp"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace zilt {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<unsigned> modifier_named(const std::string& name) {
    static const std::array<std::pair<const char*, unsigned>, 11> kNames{{
        {"ctrl", kCtrl},
        {"control", kCtrl},
        {"cmdorctrl", kCtrl},
        {"commandorcontrol", kCtrl},
        {"alt", kAlt},
        {"option", kAlt},
        {"shift", kShift},
        {"super", kSuper},
        {"meta", kSuper},
        {"cmd", kSuper},
        {"command", kSuper},
    }};
    for (const auto& [n, m] : kNames)
        if (name == n) return m;
    return std::nullopt;
}

struct NamedKey {
    const char* name;    // canonical, as written in accelerator texts
    const char* keysym;  // X11 keysym name
};

std::optional<NamedKey> key_named(const std::string& lowered) {
    static const std::vector<std::pair<std::vector<const char*>, NamedKey>> kKeys{
        {{"space"}, {"Space", "space"}},
        {{"backslash"}, {"Backslash", "backslash"}},
        {{"enter", "return"}, {"Enter", "Return"}},
        {{"tab"}, {"Tab", "Tab"}},
        {{"escape", "esc"}, {"Escape", "Escape"}},
        {{"backspace"}, {"Backspace", "BackSpace"}},
        {{"delete", "del"}, {"Delete", "Delete"}},
        {{"insert"}, {"Insert", "Insert"}},
        {{"home"}, {"Home", "Home"}},
        {{"end"}, {"End", "End"}},
        {{"pageup"}, {"PageUp", "Page_Up"}},
        {{"pagedown"}, {"PageDown", "Page_Down"}},
        {{"up", "arrowup"}, {"Up", "Up"}},
        {{"down", "arrowdown"}, {"Down", "Down"}},
        {{"left", "arrowleft"}, {"Left", "Left"}},
        {{"right", "arrowright"}, {"Right", "Right"}},
        {{"minus"}, {"Minus", "minus"}},
        {{"equal"}, {"Equal", "equal"}},
        {{"comma"}, {"Comma", "comma"}},
        {{"period"}, {"Period", "period"}},
        {{"slash"}, {"Slash", "slash"}},
        {{"semicolon"}, {"Semicolon", "semicolon"}},
        {{"quote"}, {"Quote", "apostrophe"}},
        {{"bracketleft"}, {"BracketLeft", "bracketleft"}},
        {{"bracketright"}, {"BracketRight", "bracketright"}},
        {{"backquote"}, {"Backquote", "grave"}},
    };
    for (const auto& [aliases, key] : kKeys)
        for (const char* a : aliases)
            if (lowered == a) return key;
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> key_of(const std::string& part) {
    const std::string l = lower(part);
    if (l.size() == 1 && std::isalpha(static_cast<unsigned char>(l[0])))
        return std::pair{std::string(1, static_cast<char>(std::toupper(l[0]))), l};
    if (l.size() == 1 && std::isdigit(static_cast<unsigned char>(l[0]))) return std::pair{l, l};
    if (l.size() == 6 && l.rfind("digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(l[5])))
        return std::pair{l.substr(5), l.substr(5)};
    if (l.size() == 4 && l.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(l[3])))
        return std::pair{std::string(1, static_cast<char>(std::toupper(l[3]))), l.substr(3)};
    if ((l.size() == 2 || l.size() == 3) && l[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < l.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(l[i]))) return std::nullopt;
            n = n * 10 + (l[i] - '0');
        }
        if (l[1] == '0' || n < 1 || n > 24) return std::nullopt;
        std::string name = "F" + std::to_string(n);
        return std::pair{name, name};
    }
    if (auto k = key_named(l)) return std::pair{std::string(k->name), std::string(k->keysym)};
    return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto plus = text.find('+', start);
        std::string part(
            text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        const auto first = part.find_first_not_of(" \t");
        const auto last = part.find_last_not_of(" \t");
        if (first == std::string::npos) return std::nullopt;
        parts.push_back(part.substr(first, last - first + 1));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Accelerator accel;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto mod = modifier_named(lower(parts[i]));
        if (!mod) return std::nullopt;
        accel.modifiers |= *mod;
    }
    const auto key = key_of(parts.back());
    if (!key) return std::nullopt;
    // A grab is system-wide: a bare key (or Shift and a key that types
    // something) would be taken away from every other program's typing.
    const bool function_key = key->first.size() > 1 && key->first[0] == 'F' &&
                              std::isdigit(static_cast<unsigned char>(key->first[1]));
    if (accel.modifiers == 0 || (accel.modifiers == kShift && !function_key)) return std::nullopt;
    accel.key = key->first;
    accel.keysym = key->second;
    return accel;
}

std::string spell_accelerator(const Accelerator& accel, const ModifierNames& names) {
    std::string out;
    if (accel.modifiers & kCtrl) out += names.ctrl;
    if (accel.modifiers & kAlt) out += names.alt;
    if (accel.modifiers & kShift) out += names.shift;
    if (accel.modifiers & kSuper) out += names.super;
    return out + accel.keysym;
}

}  // namespace zilt
