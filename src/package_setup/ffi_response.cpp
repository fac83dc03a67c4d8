/*
 * Reads the three reply members out of parsed JSON, leaving the struct's defaults wherever a
 * member is missing or unusable, so reading itself never fails.
 */
#include "package_setup/ffi_response.hpp"

#include <limits>

namespace tovik {

namespace {

std::int64_t read_code(const JsonValue& reply) {
    const auto code = reply.find("code");
    if (code == reply.end()) return 0;
    // Unsigned numbers are taken first so that the range is tested before the cast to a signed
    // type, which could otherwise turn a huge code negative.
    if (code->is_number_unsigned()) {
        const auto value = code->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
        return static_cast<std::int64_t>(value);
    }
    if (code->is_number_integer()) return code->get<std::int64_t>();
    return 0;
}

}  // namespace

FfiResponse read_ffi_response(const JsonValue& reply) {
    FfiResponse response;
    if (!reply.is_object()) return response;
    response.code = read_code(reply);
    if (const auto data = reply.find("data"); data != reply.end()) response.data = *data;
    if (const auto msg = reply.find("msg"); msg != reply.end() && msg->is_string()) {
        response.msg = msg->get<std::string>();
    }
    return response;
}

}  // namespace tovik
