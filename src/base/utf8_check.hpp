// Strict UTF-8 decoding diagnostics.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// Nothing for well-formed UTF-8; otherwise a description of the first bad
// sequence: "invalid utf-8 sequence of {} bytes from index {}" (the length of
// the bad sequence and its byte offset) or "incomplete utf-8 byte sequence from
// index {}" (the text ends inside a sequence that began at that offset).
std::optional<std::string> utf8_error_description(std::string_view bytes);

}  // namespace tovik
