/*
 * Copies well-formed UTF-8 through and puts U+FFFD for the rest, so that paths with arbitrary
 * bytes can go into messages.
 */
#include "utils/display_text.hpp"

#include <unicode/utf8.h>

namespace tovik {

std::string utf8_lossy(std::string_view text) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < len) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one sequence and sets c negative when it is malformed: the bytes a,
        // 0xFF, b give a, U+FFFD, b.
        U8_NEXT(bytes, i, len, c);
        if (c < 0) out += replacement;
        else out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace tovik
