// The `--json` form of a command's result: one compact JSON value on a line.
#pragma once

#include <nlohmann/json.hpp>

namespace tovik {

// Prints `value` compact (object members in ascending key order, non-ASCII
// characters as UTF-8) followed by a line break on standard output.
void print_json_line(const nlohmann::json& value);

}  // namespace tovik
