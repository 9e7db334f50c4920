#include "update/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zilt::release {
namespace {

namespace fs = std::filesystem;
using S = TextStatus;

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        auto end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        parts.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// The path below `top` of an archive name ("top/a/b" → "a/b", "top" → ""), or
// none when the name is absolute, climbs with "..", or lies outside `top`.
std::optional<std::string> inside(std::string_view name, std::string_view top) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> kept;
    for (auto& part : components(name)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        kept.push_back(std::move(part));
    }
    if (kept.empty() || kept.front() != top) return std::nullopt;
    std::string rel;
    for (std::size_t i = 1; i < kept.size(); ++i) rel += (rel.empty() ? "" : "/") + kept[i];
    return rel;
}

// True when a symbolic link at `rel` pointing at `target` stays within the folder.
bool link_stays_inside(const std::string& rel, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> stack = components(rel);
    stack.pop_back();  // the link's own name
    for (auto& part : components(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (stack.empty()) return false;
            stack.pop_back();
        } else {
            stack.push_back(std::move(part));
        }
    }
    return true;
}

std::string error_of(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

}  // namespace

S extract_release(std::string_view data, const fs::path& staging, std::string_view top,
                  const ExtractLimits& limits) {
    // Symbolic links above the staging folder are the person's own (a linked
    // home folder); resolved here so the link check below them does not trip.
    std::error_code canonical_ec;
    const fs::path dest = fs::weakly_canonical(staging, canonical_ec);
    if (canonical_ec)
        return S::failure("cannot resolve " + staging.string() + ": " + canonical_ec.message());
    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    if (!reader || !writer) return S::failure("out of memory");
    archive* in = reader.get();
    archive* out = writer.get();
    archive_read_support_filter_gzip(in);
    archive_read_support_format_tar(in);
    // Names are checked and made absolute below the staging folder here, so
    // libarchive's own refusal of absolute names cannot be used; its checks
    // against ".." and against writing through symbolic links still apply.
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_PERM |
                                            ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_memory(in, data.data(), data.size()) != ARCHIVE_OK)
        return S::failure("the archive cannot be read: " + error_of(in));

    std::error_code ec;
    if (fs::exists(dest, ec))
        return S::failure("the staging folder exists already: " + dest.string());
    if (!fs::create_directory(dest, ec))
        return S::failure("cannot create " + dest.string() + ": " + ec.message());

    std::uint64_t total = 0;
    std::size_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return S::failure("the archive is damaged: " + error_of(in));
        if (++entries > limits.max_entries) return S::failure("the archive holds too many entries");

        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        const auto rel = inside(name, top);
        if (!rel)
            return S::failure("the archive entry " + name + " lies outside " + std::string(top) +
                              "/");
        if (rel->empty()) continue;  // the top folder itself is `dest`

        const char* hardlink = archive_entry_hardlink(entry);
        const mode_t type = archive_entry_filetype(entry);
        if (hardlink) {
            const auto target = inside(hardlink, top);
            if (!target || target->empty())
                return S::failure("the archive's hard link " + name + " leads outside");
            archive_entry_set_hardlink(entry, (dest / *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*rel, target))
                return S::failure("the archive's symbolic link " + name + " leads outside");
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return S::failure("the archive entry " + name + " is a device or special file");
        }
        if (archive_entry_size(entry) > 0 &&
            total + static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes)
            return S::failure("the archive unpacks to more than " +
                              std::to_string(limits.max_bytes) + " bytes");

        archive_entry_set_pathname(entry, (dest / *rel).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(out, entry) != ARCHIVE_OK)
            return S::failure("cannot unpack " + name + ": " + error_of(out));
        if (!hardlink && type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int b = archive_read_data_block(in, &block, &size, &offset);
                if (b == ARCHIVE_EOF) break;
                if (b != ARCHIVE_OK) return S::failure("the archive is damaged: " + error_of(in));
                total += size;
                if (total > limits.max_bytes)
                    return S::failure("the archive unpacks to more than " +
                                      std::to_string(limits.max_bytes) + " bytes");
                if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
                    return S::failure("cannot write " + name + ": " + error_of(out));
            }
        }
        if (archive_write_finish_entry(out) != ARCHIVE_OK)
            return S::failure("cannot finish " + name + ": " + error_of(out));
    }
    if (archive_write_close(out) != ARCHIVE_OK)
        return S::failure("cannot finish unpacking: " + error_of(out));
    return {};
}

}  // namespace zilt::release
