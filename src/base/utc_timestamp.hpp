// Times written as RFC 3339 text in UTC, as the store's index documents hold them.
#pragma once

#include <chrono>
#include <string>

namespace tovik {

// "YYYY-MM-DDTHH:MM:SS", then a fraction only when the sub-second part is not
// zero (a point and 3, 6 or 9 digits: the fewest that show it exactly), then
// "+00:00".
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace tovik
