#pragma once
#include <string>
#include <string_view>

namespace zilt::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view bytes);

// Whether UTF-8 text holds any Unicode white space.
bool has_white_space(std::string_view text);

// Without Unicode white space (the White_Space property) at both ends.
// Text that is not UTF-8 is only trimmed of ASCII white space.
std::string trim(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (including the two-code-point
// form of U+0130 and a final sigma); invalid bytes pass through unchanged.
std::string lower(std::string_view text);

// ASCII letters only; everything else unchanged.
std::string ascii_lower(std::string_view text);

// At most `max_bytes` of UTF-8 text, cut before a character that would not
// fit whole (a cut inside invalid bytes may leave them as they were).
std::string utf8_prefix(std::string_view text, std::size_t max_bytes);

// The bytes as UTF-8 text: every maximal ill-formed subsequence becomes one
// U+FFFD, so text from outside can always be logged, parsed and passed on.
std::string utf8_lossy(std::string_view bytes);

// UTF-8 text from outside made fit for one line of a log or an error shown
// to the person: control characters (C0, DEL, C1) and the bidirectional
// overrides that could disguise it are written as \u{XXXX}; the result is cut
// after about `max_bytes` bytes at a character boundary, with "…" after it.
// Invalid UTF-8 should have gone through utf8_lossy first; stray bytes are
// written as \u{FFFD}.
std::string display_text(std::string_view utf8, std::size_t max_bytes);

}  // namespace zilt::text
