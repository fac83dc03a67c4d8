// Unicode-aware text helpers on UTF-8 strings.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

// Removes every character with the Unicode White_Space property from both ends.
std::string trim_unicode(std::string_view text);
// True when nothing is left after trimming.
bool is_blank(std::string_view text);
// Full Unicode lower-casing (locale independent).
std::string to_lower_unicode(std::string_view text);
// Lower-cases the ASCII letters only.
std::string to_lower_ascii(std::string_view text);
// Simple Unicode case folding, code point by code point, without
// normalisation: "Élib.dll", "élib.dll" and "ÉLIB.DLL" fold to one text, while
// "straße" and "strasse" stay two. Malformed sequences are kept as they are.
std::string fold_case_simple(std::string_view text);
// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// Number of Unicode scalar values in well-formed UTF-8.
std::size_t count_code_points(std::string_view text);
// `text` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);
// True when `text` holds a control character (general category Cc: U+0000 to
// U+001F, U+007F, U+0080 to U+009F). Malformed sequences are not counted.
bool contains_control_character(std::string_view text);
// `text` for display in a message: control characters written as \u{hex}.
std::string escape_control_characters(std::string_view text);
// `text` with every character that does not print written as \u{hex}: controls,
// format characters (such as direction overrides), private-use and unassigned
// code points, and every separator but the ASCII space.
std::string escape_unprintable_characters(std::string_view text);

}  // namespace tovik
