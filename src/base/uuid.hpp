// Random (version 4) UUIDs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// A new version-4 UUID drawn from the operating system's random source, in
// its canonical text form: 36 characters, lower-case hex digits in groups of
// 8, 4, 4, 4 and 12 joined by "-". Fails when that source does not answer: an
// identifier that must not meet another's is never made up from weaker bytes.
Result<std::string> new_uuid_v4();

// Reads a UUID of any version written as 32 hexadecimal digits (either case),
// plain or in the groups 8-4-4-4-12 joined by "-", optionally inside braces or
// after "urn:uuid:"; gives its canonical text form (lower case, hyphenated),
// or nothing for any other text.
std::optional<std::string> parse_uuid_text(std::string_view text);

}  // namespace tovik
