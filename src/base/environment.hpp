// Reading the process environment as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// The value of the environment variable `name`, as it is; none when the
// variable is not set or its value is not valid UTF-8.
std::optional<std::string> utf8_environment_value(std::string_view name);

}  // namespace tovik
