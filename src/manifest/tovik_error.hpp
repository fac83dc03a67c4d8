// The failure value of the command layer: an exit code and the whole message
// the user sees.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace tovik {

struct TovikError {
    std::int32_t code = 1;
    std::string message;

    // Text form: the message alone.
    const std::string& text() const { return message; }
    // Debug form: TovikError { code: 3, message: "..." } with the message escaped.
    std::string debug() const;

    bool operator==(const TovikError&) const = default;
};

// Exit codes.
namespace exit_code {
inline constexpr std::int32_t failure = 1;
inline constexpr std::int32_t usage = 2;
inline constexpr std::int32_t data = 3;
inline constexpr std::int32_t updates_pending = 4;
}  // namespace exit_code

// Result of a command's run operation.
using CommandResult = std::expected<void, TovikError>;

TovikError new_data_error(std::string_view text);
TovikError new_failure_error(std::string_view text);
// An operating-system I/O failure: code 1 with the system's text and " (os error N)".
TovikError error_from_io(const std::error_code& ec);
// A failure from the layers below, carried into the command layer with code 1.
TovikError error_from_chain(const Error& e);

// A command failure "{prefix}: {chain}" with the given code.
TovikError command_error(std::int32_t code, std::string_view prefix, const Error& e);

}  // namespace tovik
