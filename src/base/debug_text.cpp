#include "base/debug_text.hpp"

#include "base/unicode_text.hpp"

namespace tovik {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // Runs between the characters with a short escape go through the Unicode
    // escaping; they split only at ASCII characters, never inside a sequence.
    std::size_t run_start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char* short_escape = nullptr;
        if (i < text.size()) {
            switch (text[i]) {
                case '"': short_escape = "\\\""; break;
                case '\\': short_escape = "\\\\"; break;
                case '\t': short_escape = "\\t"; break;
                case '\r': short_escape = "\\r"; break;
                case '\n': short_escape = "\\n"; break;
                default: continue;
            }
        }
        out += escape_unprintable_characters(text.substr(run_start, i - run_start));
        if (short_escape) out += short_escape;
        run_start = i + 1;
    }
    out += '"';
    return out;
}

}  // namespace tovik
