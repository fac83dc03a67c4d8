#include "manifest/tovik_error.hpp"

#include <cstdio>

namespace tovik {

std::string TovikError::debug() const {
    std::string out = "TovikError { code: " + std::to_string(code) + ", message: \"";
    for (unsigned char c : message) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\" }";
    return out;
}

TovikError new_data_error(std::string_view text) { return {exit_code::data, std::string(text)}; }

TovikError new_failure_error(std::string_view text) { return {exit_code::failure, std::string(text)}; }

TovikError error_from_io(const std::error_code& ec) { return {exit_code::failure, Error::from_error_code(ec).outermost()}; }

TovikError error_from_chain(const Error& e) { return {exit_code::failure, e.chain()}; }

TovikError command_error(std::int32_t code, std::string_view prefix, const Error& e) {
    return {code, std::string(prefix) + ": " + e.chain()};
}

}  // namespace tovik
