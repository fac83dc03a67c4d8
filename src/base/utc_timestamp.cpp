/*
 * Splits a time point into a calendar date and a time of day, then writes both with fixed-width
 * fields.
 */
#include "base/utc_timestamp.hpp"

#include "base/text_format.hpp"

namespace tovik {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto nanos_since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    // Rounds down rather than towards zero, so times before 1970 work: one second before the epoch
    // falls on day -1 at 23:59:59.
    const auto day_start = floor<days>(nanos_since_epoch);
    const year_month_day date{sys_days(day_start)};
    const hh_mm_ss<nanoseconds> clock_time(nanos_since_epoch - day_start);
    std::string text = format_text("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   clock_time.hours().count(), clock_time.minutes().count(),
                                   clock_time.seconds().count());
    const auto fraction = clock_time.subseconds().count();
    if (fraction != 0) {
        // Tries the shortest form first: 120'000'000 ns gives ".120", while 1'500'000 ns isn't
        // whole milliseconds and gives ".001500".
        if (fraction % 1'000'000 == 0) text += format_text(".{:03}", fraction / 1'000'000);
        else if (fraction % 1'000 == 0) text += format_text(".{:06}", fraction / 1'000);
        else text += format_text(".{:09}", fraction);
    }
    return text + "+00:00";
}

}  // namespace tovik
