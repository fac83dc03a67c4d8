// The text of the companion's process-id record: decimal digits, no sign and
// no line end when written; read with white space around it and an optional
// leading "+".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// The id in `text`: trimmed, an optional "+", then one or more decimal
// digits (leading zeros allowed) with a value of at most 4294967295.
std::optional<std::uint32_t> parse_companion_pid(std::string_view text);

std::string format_companion_pid(std::uint32_t pid);

}  // namespace tovik
