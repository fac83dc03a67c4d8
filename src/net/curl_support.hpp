// What the libcurl-based HTTP code shares: one-time library set-up, reading
// header lines and the text of a failed transfer.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovik {

// Initialises libcurl once per process; safe to call from any thread.
void ensure_curl_initialised();

// `text` without leading spaces and tabs and without trailing spaces, tabs and line ends.
std::string_view trim_header_space(std::string_view text);

// A "Name: value" header line as its lower-case name and trimmed value; none without a colon.
std::optional<std::pair<std::string, std::string_view>> split_header_field(std::string_view line);

// The error buffer's text when libcurl filled it, else the text of `code`.
std::string curl_failure_text(CURLcode code, const char* error_buffer);

}  // namespace tovik
