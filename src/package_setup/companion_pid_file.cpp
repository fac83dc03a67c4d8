/*
 * Turns a process id into decimal text and back; the parser yields no value for anything but
 * digits that fit in 32 bits.
 */
#include "package_setup/companion_pid_file.hpp"

#include "base/unicode_text.hpp"

namespace tovik {

std::optional<std::uint32_t> parse_companion_pid(std::string_view text) {
    const std::string trimmed = trim_unicode(text);
    std::string_view digits = trimmed;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after every digit keeps the 64-bit sum from wrapping: 4294967295 passes,
        // 4294967296 is refused.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string format_companion_pid(std::uint32_t pid) { return std::to_string(pid); }

}  // namespace tovik
