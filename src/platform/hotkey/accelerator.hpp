#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zilt {

enum Modifier : unsigned {
    kCtrl = 1u << 0,
    kAlt = 1u << 1,
    kShift = 1u << 2,
    kSuper = 1u << 3,
};

// A parsed accelerator: modifier names and one key name joined by "+",
// e.g. "Ctrl+Alt+F" or "Ctrl+Shift+Space".
struct Accelerator {
    unsigned modifiers = 0;
    std::string key;     // canonical key name, e.g. "F", "Backslash", "F5"
    std::string keysym;  // the X11 keysym name of the key, e.g. "f", "backslash"

    bool operator==(const Accelerator&) const = default;
};

// Nothing when the text is not an accelerator, and for a key without a
// modifier or with Shift alone (except F1–F24): grabbed system-wide, those
// would stop the key from typing anywhere else.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The accelerator in a desktop's own notation: the held modifiers' names in
// Ctrl, Alt, Shift, Super order, then the key symbol.
struct ModifierNames {
    const char* ctrl;
    const char* alt;
    const char* shift;
    const char* super;
};
std::string spell_accelerator(const Accelerator& accel, const ModifierNames& names);

}  // namespace zilt
