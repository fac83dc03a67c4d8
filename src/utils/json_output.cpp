/*
 * Prints a JSON value on one compact line, replacing malformed UTF-8 instead of throwing.
 */
#include "utils/json_output.hpp"

#include "utils/console.hpp"

namespace tovik {

void print_json_line(const nlohmann::json& value) {
    print_line(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tovik
