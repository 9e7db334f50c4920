#include "relay/utf8_text.hpp"

#include <cstdint>

namespace zilt::relay {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
    int continuation;       // bytes that must follow
    std::uint8_t low, high; // allowed range of the first of them
};

// Unicode's well-formed byte sequences (table 3-7): the first continuation
// byte's range excludes overlongs, surrogates and values past U+10FFFF.
bool lead_of(std::uint8_t b, Lead& out) {
    if (b >= 0xC2 && b <= 0xDF) out = {1, 0x80, 0xBF};
    else if (b == 0xE0) out = {2, 0xA0, 0xBF};
    else if (b == 0xED) out = {2, 0x80, 0x9F};
    else if (b >= 0xE1 && b <= 0xEF) out = {2, 0x80, 0xBF};
    else if (b == 0xF0) out = {3, 0x90, 0xBF};
    else if (b >= 0xF1 && b <= 0xF3) out = {3, 0x80, 0xBF};
    else if (b == 0xF4) out = {3, 0x80, 0x8F};
    else return false;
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
        if (whole) out.append(bytes.substr(i, taken));
        else out += kReplacement;
        i += taken;
    }
    return out;
}

}  // namespace zilt::relay
