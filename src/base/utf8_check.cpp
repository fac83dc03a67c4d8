/*
 * Walks the bytes once from the front, a whole character at a time, and stops at the first
 * sequence that breaks the UTF-8 rules.
 */
#include "base/utf8_check.hpp"

#include "base/text_format.hpp"

namespace tovik {

std::optional<std::string> utf8_error_description(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no branch and leave the width 0. The
        // narrowed second-byte ranges refuse overlong forms (E0 80), surrogates (ED A0) and code
        // points above U+10FFFF (F4 90).
        if (b >= 0xC2 && b <= 0xDF) width = 2;
        else if (b == 0xE0) width = 3, lo = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC) width = 3;
        else if (b == 0xED) width = 3, hi = 0x9F;
        else if (b >= 0xEE && b <= 0xEF) width = 3;
        else if (b == 0xF0) width = 4, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) width = 4;
        else if (b == 0xF4) width = 4, hi = 0x8F;
        if (width == 0) return format_text("invalid utf-8 sequence of {} bytes from index {}", 1, i);

        // How many bytes of a valid prefix follow the lead byte.
        std::size_t good = 1;
        for (; good < width; ++good) {
            // The end of the input is tested before the byte is read. E2 82 at the end is
            // incomplete, while E2 82 41 is invalid with a length of 2.
            if (i + good >= n) return format_text("incomplete utf-8 byte sequence from index {}", i);
            const unsigned char c = s[i + good];
            const bool ok = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) return format_text("invalid utf-8 sequence of {} bytes from index {}", good, i);
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace tovik
