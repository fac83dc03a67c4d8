/*
 * Generates and reads UUIDs in one text form, so that a new identifier and a parsed one can be
 * compared as plain strings.
 */
#include "base/uuid.hpp"

#include <array>
#include <cstdint>

#include "base/os_random.hpp"

namespace tovik {

Result<std::string> new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    if (!fill_from_os_random(bytes)) return fail("无法取得系统随机数，不能生成 uuid");
    // The version takes the high four bits of byte 6 (0xAB becomes 0x4B) and the variant the top
    // two of byte 8; the other 122 bits stay random.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The index counts bytes of two digits each, so these hyphens land at text positions 8,
        // 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0f];
    }
    return text;
}

std::optional<std::string> parse_uuid_text(std::string_view text) {
    if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
    else if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (c != '-') return std::nullopt;
            continue;
        }
        if (c >= '0' && c <= '9') digits += c;
        else if (c >= 'a' && c <= 'f') digits += c;
        else if (c >= 'A' && c <= 'F') digits += static_cast<char>(c - 'A' + 'a');
        else return std::nullopt;
    }
    // Both accepted lengths arrive here with exactly 32 digits, as the four hyphens of the longer
    // one were skipped; the fixed offsets depend on it.
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
           "-" + digits.substr(20);
}

}  // namespace tovik
