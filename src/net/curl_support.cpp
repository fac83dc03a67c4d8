/*
 * Helpers for code built on libcurl: global set-up that runs once however many threads ask, header
 * line splitting and failure texts. A split field owns its name, but its value is a view into the
 * caller's line and lives no longer than that buffer.
 */
#include "net/curl_support.hpp"

#include <mutex>

#include "base/unicode_text.hpp"

namespace tovik {

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_header_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::pair<std::string, std::string_view>> split_header_field(std::string_view line) {
    // The first colon counts, so a value such as "10:30" stays whole.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{to_lower_ascii(trim_header_space(line.substr(0, colon))), trim_header_space(line.substr(colon + 1))};
}

std::string curl_failure_text(CURLcode code, const char* error_buffer) {
    if (error_buffer != nullptr && *error_buffer != '\0') return std::string(error_buffer);
    return std::string(curl_easy_strerror(code));
}

}  // namespace tovik
