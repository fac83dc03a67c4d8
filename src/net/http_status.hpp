// Standard reason phrases of HTTP status codes.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

// The registered reason phrase of `status`, or an empty view when it has none.
std::string_view http_reason_phrase(long status);

// The status as shown in messages: its code, a blank and its reason phrase,
// or "<unknown status code>" in place of a phrase that does not exist
// ("404 Not Found", "599 <unknown status code>").
std::string http_status_text(long status);

}  // namespace tovik
