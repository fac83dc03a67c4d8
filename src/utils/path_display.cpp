/*
 * Decodes a path's native bytes one code point at a time and rebuilds them as valid UTF-8 for
 * messages.
 */
#include "utils/path_display.hpp"

#include <unicode/utf8.h>

namespace tovik {

std::string utf8_lossy(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        // A negative c marks a malformed sequence; i is already past it, so the loop goes on
        // behind it.
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace tovik
