/*
 * Cuts text into characters with ICU; the results are views into the caller's buffer, which must
 * outlive them.
 */
#include "base/unicode_chars.hpp"

#include <unicode/utf8.h>

namespace tovik {

std::vector<std::string_view> split_utf8_chars(std::string_view text) {
    std::vector<std::string_view> chars;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Moves i forward even on malformed bytes, so the loop ends.
        U8_NEXT(bytes, i, length, c);
        (void)c;
        chars.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return chars;
}

}  // namespace tovik
