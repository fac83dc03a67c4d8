/*
 * Builds the command layer's failure values: fixed texts get code 3 or 1, I/O and lower-layer
 * errors get 1, and command_error takes the caller's code.
 */
#include "manifest/tovik_error.hpp"

#include "base/debug_text.hpp"

namespace tovik {

std::string TovikError::debug() const {
    return "TovikError { code: " + std::to_string(code) + ", message: " + debug_quoted(message) + " }";
}

TovikError new_data_error(std::string_view text) { return {exit_code::data, std::string(text)}; }

TovikError new_failure_error(std::string_view text) { return {exit_code::failure, std::string(text)}; }

// Keeps the outermost text alone; the functions below flatten the whole chain.
TovikError error_from_io(const std::error_code& ec) { return {exit_code::failure, Error::from_error_code(ec).outermost()}; }

TovikError error_from_chain(const Error& e) { return {exit_code::failure, e.chain()}; }

TovikError command_error(std::int32_t code, std::string_view prefix, const Error& e) {
    return {code, std::string(prefix) + ": " + e.chain()};
}

}  // namespace tovik
