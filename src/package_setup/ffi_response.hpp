// The reply a setup function writes into its output buffer: a JSON object
// with `code` (200 is success), `data` (handed back) and `msg` (shown on
// failure).
#pragma once

#include <cstdint>
#include <string>

#include "manifest/json_value.hpp"

namespace tovik {

struct FfiResponse {
    // A missing or non-integer `code` (text, fraction, exponent) and one above
    // the largest signed 64-bit value read as 0.
    std::int64_t code = 0;
    JsonValue data;                 // null when missing
    std::string msg = "未知错误";   // when missing or not text
};

// Reads the members of a parsed reply; a reply that is not an object has none.
FfiResponse read_ffi_response(const JsonValue& reply);

}  // namespace tovik
