/*
 * Works on UTF-8 one code point at a time through ICU, with a negative value standing for a
 * malformed sequence. The folding, repairing and escaping functions share one rewriting loop and
 * differ only in the callback that picks a substitute. Where the callback gives none, the original
 * bytes are copied, so untouched text stays identical byte for byte. Lower-casing for full Unicode
 * goes through a UTF-16 string instead.
 */
#include "base/unicode_text.hpp"

#include <cstdio>
#include <optional>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tovik {

namespace {
// Decodes the code point that starts at `i`; -1 for a malformed sequence.
UChar32 next_code_point(std::string_view s, int32_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

// Copies `text`, putting what `replace` returns in place of a code point
// (-1 for a malformed sequence); none keeps the original bytes.
template <class Replace>
std::string rewrite_code_points(std::string_view text, Replace replace) {
    std::string out;
    out.reserve(text.size());
    int32_t i = 0;
    const int32_t len = static_cast<int32_t>(text.size());
    while (i < len) {
        const int32_t start = i;
        // Decoding moves i past the sequence, so start and i then enclose exactly the bytes to
        // replace or copy.
        if (std::optional<std::string> substitute = replace(next_code_point(text, i))) {
            out += *substitute;
        } else {
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}
}  // namespace

std::string trim_unicode(std::string_view text) {
    int32_t begin = 0;
    const int32_t len = static_cast<int32_t>(text.size());
    while (begin < len) {
        // Decodes with a copy of the position, so begin stays in front of the first character that
        // is kept.
        int32_t next = begin;
        UChar32 c = next_code_point(text, next);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = len;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        // Steps back over one whole code point but not past begin. A malformed sequence gives a
        // negative c and ends the trimming, so such bytes are kept.
        U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::string to_lower_unicode(std::string_view text) {
    // Malformed input becomes U+FFFD in this conversion, unlike in fold_case_simple, which keeps
    // the bytes.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps language-specific rules out, such as the Turkish dotless i, so the
    // result doesn't depend on the user's settings.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte sequences are all above 'Z', so a bytewise pass can't damage them.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string fold_case_simple(std::string_view text) {
    return rewrite_code_points(text, [](UChar32 c) -> std::optional<std::string> {
        if (c < 0) return std::nullopt;
        const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (folded == c) return std::nullopt;
        // The append macro checks no bounds; U8_MAX_LENGTH is enough for any single code point.
        char buf[U8_MAX_LENGTH];
        int32_t length = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), length, folded);
        return std::string(buf, static_cast<size_t>(length));
    });
}

bool is_valid_utf8(std::string_view text) {
    int32_t i = 0;
    const int32_t len = static_cast<int32_t>(text.size());
    while (i < len)
        if (next_code_point(text, i) < 0) return false;
    return true;
}

std::size_t count_code_points(std::string_view text) {
    int32_t i = 0;
    std::size_t n = 0;
    const int32_t len = static_cast<int32_t>(text.size());
    while (i < len) {
        next_code_point(text, i);
        // A malformed sequence also counts as one.
        ++n;
    }
    return n;
}

std::string to_utf8_lossy(std::string_view text) {
    return rewrite_code_points(text, [](UChar32 c) -> std::optional<std::string> {
        if (c < 0) return std::string("\xEF\xBF\xBD");
        return std::nullopt;
    });
}

bool contains_control_character(std::string_view text) {
    int32_t i = 0;
    const int32_t len = static_cast<int32_t>(text.size());
    while (i < len) {
        const UChar32 c = next_code_point(text, i);
        // The sign test comes first because a negative value is no code point to classify.
        if (c >= 0 && u_charType(c) == U_CONTROL_CHAR) return true;
    }
    return false;
}

namespace {

std::string braced_escape(UChar32 c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    return buf;
}

// Controls, format characters, surrogates, private use, unassigned code points
// and every separator but the ASCII space.
bool is_printable(UChar32 c) {
    // The ASCII space belongs to U_SPACE_SEPARATOR, so it has to be accepted before the switch
    // rejects that category.
    if (c == ' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return false;
        default: return true;
    }
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
    return rewrite_code_points(text, [](UChar32 c) -> std::optional<std::string> {
        if (c < 0 || u_charType(c) != U_CONTROL_CHAR) return std::nullopt;
        return braced_escape(c);
    });
}

std::string escape_unprintable_characters(std::string_view text) {
    return rewrite_code_points(text, [](UChar32 c) -> std::optional<std::string> {
        if (c < 0 || is_printable(c)) return std::nullopt;
        return braced_escape(c);
    });
}

}  // namespace tovik
