#include "update/feed_manifest.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8_text.hpp"
#include "update/semver.hpp"

namespace zilt::release {
namespace {

using json = nlohmann::json;
using R = TextResult<std::optional<platform::Release>>;

constexpr std::size_t kMaxDepth = 16;

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Percent-encoded braces may be written in either case.
void replace_encoded(std::string& s, std::string_view name, std::string_view with) {
    const std::string needle = "%7b%7b" + std::string(name) + "%7d%7d";
    for (;;) {
        const auto at = lower(s).find(needle);
        if (at == std::string::npos) return;
        s.replace(at, needle.size(), with);
    }
}

bool too_deep(const json& j, std::size_t depth = 0) {
    if (depth > kMaxDepth) return true;
    if (j.is_structured())
        for (const auto& child : j)
            if (too_deep(child, depth + 1)) return true;
    return false;
}

// The text at `key` of an object, or none when it is missing or not text.
std::optional<std::string> text_at(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string expand_endpoint(std::string_view endpoint, const FeedPlatform& where) {
    std::string url(endpoint);
    const std::pair<const char*, const std::string*> vars[] = {
        {"target", &where.target},
        {"arch", &where.arch},
        {"current_version", &where.current_version},
        {"bundle_type", &where.bundle_type}};
    for (const auto& [name, value] : vars) {
        replace_all(url, "{{" + std::string(name) + "}}", *value);
        replace_encoded(url, name, *value);
    }
    return url;
}

bool is_http_url(std::string_view url) {
    const std::string l = lower(url.substr(0, 8));
    return (l.rfind("http://", 0) == 0 && url.size() > 7) ||
           (l.rfind("https://", 0) == 0 && url.size() > 8);
}

R read_manifest(std::string_view body, const FeedPlatform& where) {
    json manifest = json::parse(body, nullptr, false);
    if (manifest.is_discarded()) return R::failure("the update manifest is not JSON");
    if (!manifest.is_object()) return R::failure("the update manifest is not a JSON object");
    if (too_deep(manifest)) return R::failure("the update manifest is nested too deeply");

    const auto version = text_at(manifest, "version");
    if (!version) return R::failure("the update manifest has no version");
    const auto offered = parse_semver(*version);
    if (!offered)
        return R::failure("the update manifest's version is not a semantic version: " +
                          text::display_text(text::utf8_lossy(*version), 80));
    const auto running = parse_semver(where.current_version);
    if (!running)
        return R::failure("the running version is not a semantic version: " +
                          where.current_version);
    // Not newer is up to date: a feed never takes the program back.
    if (compare(*offered, *running) <= 0) return std::optional<platform::Release>();

    const json* entry = nullptr;
    const std::string names[] = {where.target + "-" + where.arch + "-" + where.bundle_type,
                                 where.target + "-" + where.arch};
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object())
            return R::failure("the update manifest's platforms is not an object");
        for (const auto& name : names) {
            if (const auto it = platforms->find(name); it != platforms->end()) {
                if (!it->is_object())
                    return R::failure("the update manifest's entry " + name + " is not an object");
                entry = &*it;
                break;
            }
        }
    }
    if (!entry) {
        if (!manifest.contains("url"))
            return R::failure("the update manifest offers no release for " + names[1]);
        entry = &manifest;
    }
    const auto url = text_at(*entry, "url");
    const auto signature = text_at(*entry, "signature");
    if (!url || url->empty()) return R::failure("the update manifest's release has no url");
    if (!is_http_url(*url))
        return R::failure("the update manifest's release url is not http or https");
    if (!signature || signature->empty())
        return R::failure("the update manifest's release has no signature");
    return std::optional<platform::Release>(platform::Release{*version, *url, *signature});
}

}  // namespace zilt::release
