// How an update run reports its progress to whoever started it.
#pragma once

#include <functional>
#include <string_view>

namespace tovik {

// Called with a percentage (0 to 100) and a message; may be empty. An update
// run takes it over for its length and drops it when the run ends.
using UpdateProgressFn = std::function<void(float percent, std::string_view message)>;

}  // namespace tovik
