#include "base/utf8_text.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace zilt::text {
namespace {

// Decodes the code point at `i` and advances past it; nothing (and `i`
// unchanged) when the bytes there are not well-formed UTF-8.
std::optional<char32_t> decode(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0)
        len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, cp = b0 & 0x07, min = 0x10000;
    else
        return std::nullopt;
    if (s.size() - i < len) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The C.UTF-8 locale carries glibc's Unicode case tables whatever the
// process locale is; without it only ASCII is lower-cased.
locale_t unicode_ctype() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

char32_t lower_one(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const locale_t loc = unicode_ctype();
    return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

bool is_letter(char32_t c) {
    const locale_t loc = unicode_ctype();
    if (!loc) return (c | 32) >= 'a' && (c | 32) <= 'z';
    return iswalpha_l(static_cast<wint_t>(c), loc) != 0;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size())
        if (!decode(bytes, i)) return false;
    return true;
}

bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto cp = decode(text, i);
        if (!cp)
            ++i;
        else if (is_white_space(*cp))
            return true;
    }
    return false;
}

std::string trim(std::string_view text) {
    if (!valid_utf8(text)) {
        const auto first = text.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string_view::npos) return {};
        return std::string(text.substr(first, text.find_last_not_of(" \t\n\v\f\r") - first + 1));
    }
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (!is_white_space(*decode(text, i))) {
            if (begin == text.size()) begin = at;
            end = i;
        }
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string lower(std::string_view text) {
    std::vector<std::optional<char32_t>> units;  // nothing: one byte that is not UTF-8
    std::vector<unsigned char> raw;
    for (std::size_t i = 0; i < text.size();) {
        if (auto cp = decode(text, i)) {
            units.push_back(cp);
            raw.push_back(0);
        } else {
            units.push_back(std::nullopt);
            raw.push_back(static_cast<unsigned char>(text[i++]));
        }
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (!units[k]) {
            out += static_cast<char>(raw[k]);
            continue;
        }
        const char32_t c = *units[k];
        if (c == 0x0130) {  // capital I with dot above: "i" + combining dot
            out += "i\xCC\x87";
        } else if (c == 0x03A3) {  // sigma: final form at the end of a word
            const bool after_letter = k > 0 && units[k - 1] && is_letter(*units[k - 1]);
            const bool before_letter =
                k + 1 < units.size() && units[k + 1] && is_letter(*units[k + 1]);
            encode(after_letter && !before_letter ? 0x03C2 : 0x03C3, out);
        } else {
            encode(lower_one(c), out);
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
    int continuation;        // bytes that must follow
    std::uint8_t low, high;  // allowed range of the first of them
};

// Unicode's well-formed byte sequences (table 3-7): the first continuation
// byte's range excludes overlongs, surrogates and values past U+10FFFF.
bool lead_of(std::uint8_t b, Lead& out) {
    if (b >= 0xC2 && b <= 0xDF)
        out = {1, 0x80, 0xBF};
    else if (b == 0xE0)
        out = {2, 0xA0, 0xBF};
    else if (b == 0xED)
        out = {2, 0x80, 0x9F};
    else if (b >= 0xE1 && b <= 0xEF)
        out = {2, 0x80, 0xBF};
    else if (b == 0xF0)
        out = {3, 0x90, 0xBF};
    else if (b >= 0xF1 && b <= 0xF3)
        out = {3, 0x80, 0xBF};
    else if (b == 0xF4)
        out = {3, 0x80, 0x8F};
    else
        return false;
    return true;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        Lead lead{};
        if (!lead_of(b, lead)) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t taken = 1;
        bool whole = true;
        for (int k = 0; k < lead.continuation; ++k) {
            if (i + taken >= bytes.size()) {
                whole = false;
                break;
            }
            const auto c = static_cast<std::uint8_t>(bytes[i + taken]);
            const std::uint8_t low = k == 0 ? lead.low : 0x80;
            const std::uint8_t high = k == 0 ? lead.high : 0xBF;
            if (c < low || c > high) {
                whole = false;
                break;
            }
            ++taken;
        }
        if (whole)
            out.append(bytes.substr(i, taken));
        else
            out += kReplacement;
        i += taken;
    }
    return out;
}

namespace {

// Length of the UTF-8 sequence starting at `i` and its code point; 0 for an invalid start.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size() || !valid_utf8(text.substr(i, n))) return 0;
    cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return n;
}

bool hidden_or_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string display_text(std::string_view utf8, std::size_t max_bytes) {
    std::string out;
    out.reserve(std::min(utf8.size(), max_bytes) + 8);
    for (std::size_t i = 0; i < utf8.size();) {
        if (out.size() >= max_bytes) {
            out += "\xE2\x80\xA6";
            break;
        }
        char32_t cp = 0;
        std::size_t n = decode_one(utf8, i, cp);
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
            out += "\\u{FFFD}";
        } else if (hidden_or_control(cp)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(utf8.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    // Step back over continuation bytes to the start of the character that was cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace zilt::text
