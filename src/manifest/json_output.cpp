/*
 * Hands the compact text of a JSON value to the console printer.
 */
#include "manifest/json_output.hpp"

#include "manifest/json_value.hpp"
#include "base/console.hpp"

namespace tovik {

void print_json_line(const nlohmann::json& value) {
    print_line(value_to_compact_json(value));
}

}  // namespace tovik
