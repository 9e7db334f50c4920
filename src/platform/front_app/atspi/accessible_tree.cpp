#include "platform/front_app/atspi/accessible_tree.hpp"

#include <algorithm>
#include <fstream>
#include <memory>

#include "base/utf8_text.hpp"
#include "platform/front_app/page_address.hpp"

namespace zilt::atspi {
namespace {

// A desktop can run many applications and an application many windows; past
// these counts the rest is not looked at (each one is a call).
constexpr int kMaxApplications = 256;
constexpr int kMaxFrames = 64;
constexpr int kMaxEmbedded = 16;

using glib::Text;

// Text from an application: UTF-8 or nothing, at most `max_bytes`.
std::string checked_text(const gchar* raw, std::size_t max_bytes) {
    if (!raw) return {};
    std::string text(raw);
    if (text.size() > max_bytes) text = text::utf8_prefix(text, max_bytes);
    return text::valid_utf8(text) ? text : std::string();
}

Ref child_at(const Ref& parent, int index) {
    glib::Error error;
    Ref child(atspi_accessible_get_child_at_index(parent.get(), index, error.out()));
    return child;
}

int child_count(const Ref& parent, int limit) {
    glib::Error error;
    const int n = atspi_accessible_get_child_count(parent.get(), error.out());
    return n < 0 ? 0 : std::min(n, limit);
}

struct States {
    bool active = false;
    bool showing = false;
    bool iconified = false;
};

States states_of(const Ref& object) {
    // States change without the signals that would keep a cached copy true.
    atspi_accessible_clear_cache(object.get());
    const glib::Object<AtspiStateSet> set(atspi_accessible_get_state_set(object.get()));
    if (!set) return {};
    return {atspi_state_set_contains(set.get(), ATSPI_STATE_ACTIVE) != FALSE,
            atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING) != FALSE,
            atspi_state_set_contains(set.get(), ATSPI_STATE_ICONIFIED) != FALSE};
}

bool is_frame(const Ref& object) {
    glib::Error error;
    const AtspiRole role = atspi_accessible_get_role(object.get(), error.out());
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

// The applications on the bus, read afresh from the registry.
Ref fresh_desktop() {
    Ref desktop(atspi_get_desktop(0));
    if (desktop) atspi_accessible_clear_cache(desktop.get());
    return desktop;
}

std::optional<std::string> attribute(const Ref& document, const char* name) {
    glib::Error error;
    Text value(atspi_document_get_document_attribute_value(ATSPI_DOCUMENT(document.get()),
                                                           const_cast<gchar*>(name), error.out()));
    if (!value || *value == '\0') return std::nullopt;
    // Longer addresses are cut to the same length the host rule cuts to.
    std::string text = checked_text(value.get(), platform::kMaxAddressBytes);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string name_of(const Ref& object) {
    glib::Error error;
    Text name(atspi_accessible_get_name(object.get(), error.out()));
    return checked_text(name.get(), kMaxNameBytes);
}

int process_of(const Ref& object) {
    glib::Error error;
    const guint pid = atspi_accessible_get_process_id(object.get(), error.out());
    return pid > 0 && pid <= 0x7FFFFFFF ? static_cast<int>(pid) : 0;
}

bool process_halted(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("State:")) continue;
        const auto at = line.find_first_not_of(" \t", 6);
        if (at == std::string::npos) return false;
        const char state = line[at];  // T stopped, t traced, Z zombie, X dead
        return state == 'T' || state == 't' || state == 'Z' || state == 'X';
    }
    return false;
}

Ref active_frame(int skip_pid) {
    const Ref desktop = fresh_desktop();
    if (!desktop) return {};
    const int apps = child_count(desktop, kMaxApplications);
    for (int a = 0; a < apps; ++a) {
        const Ref app = child_at(desktop, a);
        if (!app) continue;
        const int pid = process_of(app);
        if (pid == 0 || pid == skip_pid || process_halted(pid)) continue;
        atspi_accessible_clear_cache(app.get());
        const int frames = child_count(app, kMaxFrames);
        for (int f = 0; f < frames; ++f) {
            Ref frame = child_at(app, f);
            if (!frame) continue;
            const States s = states_of(frame);
            if (s.active && s.showing && !s.iconified) return frame;
        }
    }
    return {};
}

Ref frame_of_process(int pid, std::string_view title) {
    const Ref desktop = fresh_desktop();
    if (!desktop || pid <= 0 || process_halted(pid)) return {};
    const int apps = child_count(desktop, kMaxApplications);
    for (int a = 0; a < apps; ++a) {
        const Ref app = child_at(desktop, a);
        if (!app || process_of(app) != pid) continue;
        atspi_accessible_clear_cache(app.get());
        Ref active, only;
        int frames_seen = 0;
        const int frames = child_count(app, kMaxFrames);
        for (int f = 0; f < frames; ++f) {
            Ref frame = child_at(app, f);
            if (!frame || !is_frame(frame)) continue;
            ++frames_seen;
            if (!title.empty() && name_of(frame) == title) return frame;
            if (!active && states_of(frame).active) active = frame;
            only = frame;
        }
        if (active) return active;
        return frames_seen == 1 ? only : Ref();
    }
    return {};
}

std::optional<std::string> document_address(const Ref& frame) {
    if (!frame) return std::nullopt;
    glib::Error error;
    GArray* relations = atspi_accessible_get_relation_set(frame.get(), error.out());
    if (!relations) return std::nullopt;
    std::optional<std::string> address;
    for (guint i = 0; i < relations->len && !address; ++i) {
        AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
        if (atspi_relation_get_relation_type(relation) != ATSPI_RELATION_EMBEDS) continue;
        const int targets = std::min(atspi_relation_get_n_targets(relation), kMaxEmbedded);
        for (int t = 0; t < targets && !address; ++t) {
            const Ref document(atspi_relation_get_target(relation, t));
            if (!document) continue;
            // Firefox names it DocURL; Chromium and WebKit name it URI.
            address = attribute(document, "DocURL");
            if (!address) address = attribute(document, "URI");
        }
    }
    for (guint i = 0; i < relations->len; ++i)
        g_object_unref(g_array_index(relations, AtspiRelation*, i));
    g_array_free(relations, TRUE);
    return address;
}

}  // namespace zilt::atspi
