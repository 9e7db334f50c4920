#include "platform/hotkey/gnome/gnome_shortcut.hpp"

#include <gio/gio.h>

#include <memory>
#include <set>
#include <vector>

namespace zilt::gsettings {
namespace {

bool settings_path(const std::string& p) {
    return p.size() > 1 && p.front() == '/' && p.back() == '/' && p.find("//") == std::string::npos;
}

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

std::string text_key(GSettings* s, const char* key) {
    char* v = g_settings_get_string(s, key);
    std::string out = v ? v : "";
    g_free(v);
    return out;
}

}  // namespace

std::string gnome_binding(const Accelerator& accel) {
    return spell_accelerator(accel, {"<Control>", "<Alt>", "<Shift>", "<Super>"});
}

TextResult<bool> add_gnome_shortcut(const Accelerator& accel, const std::string& name,
                                    const std::string& command) {
    using R = TextResult<bool>;
    // Opening a schema that is not installed aborts the process: look first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* list_schema =
        source ? g_settings_schema_source_lookup(source, kMediaKeysSchema, TRUE) : nullptr;
    GSettingsSchema* entry_schema =
        source ? g_settings_schema_source_lookup(source, kCustomKeybindingSchema, TRUE) : nullptr;
    const bool installed = list_schema && entry_schema;
    if (list_schema) g_settings_schema_unref(list_schema);
    if (entry_schema) g_settings_schema_unref(entry_schema);
    if (!installed) return R::failure("GNOME's keyboard shortcut settings are not installed here");

    SettingsPtr list(g_settings_new(kMediaKeysSchema));
    std::vector<std::string> paths;
    gchar** stored = g_settings_get_strv(list.get(), "custom-keybindings");
    for (gchar** p = stored; p && *p; ++p) paths.emplace_back(*p);
    g_strfreev(stored);
    for (const auto& p : paths)
        if (!settings_path(p))
            return R::failure("GNOME's custom shortcut list holds \"" + p +
                              "\", which is not a settings path; it was left as it is");

    const std::string binding = gnome_binding(accel);
    for (const auto& p : paths) {
        SettingsPtr entry(g_settings_new_with_path(kCustomKeybindingSchema, p.c_str()));
        if (text_key(entry.get(), "command") != command) continue;
        g_settings_set_string(entry.get(), "binding", binding.c_str());
        g_settings_sync();
        return false;
    }

    const std::set<std::string> taken(paths.begin(), paths.end());
    std::string path;
    for (int n = 0; path.empty(); ++n) {
        std::string candidate =
            std::string(kCustomKeybindingsDir) + "custom" + std::to_string(n) + "/";
        if (!taken.count(candidate)) path = candidate;
    }
    SettingsPtr entry(g_settings_new_with_path(kCustomKeybindingSchema, path.c_str()));
    g_settings_set_string(entry.get(), "name", name.c_str());
    g_settings_set_string(entry.get(), "command", command.c_str());
    g_settings_set_string(entry.get(), "binding", binding.c_str());
    // The entry first, then the list that points at it.
    paths.push_back(path);
    std::vector<const char*> strv;
    for (const auto& p : paths) strv.push_back(p.c_str());
    strv.push_back(nullptr);
    if (!g_settings_set_strv(list.get(), "custom-keybindings", strv.data()))
        return R::failure("GNOME's custom shortcut list cannot be written");
    g_settings_sync();
    return true;
}

}  // namespace zilt::gsettings
