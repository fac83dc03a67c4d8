/*
 * Builds the quoted, escaped form of a text in one pass over its bytes; multi-byte UTF-8 sequences
 * pass through unchanged.
 */
#include "utils/debug_text.hpp"

#include <cstdio>

namespace tovik {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Unsigned, because a byte from 0x80 up would be negative in a signed char and pass for a
        // control character.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                    out += buffer;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace tovik
