// Reading a secret from the user's terminal without showing it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik::platform {

// Writes `prompt` to the terminal (not standard output) and reads one line
// from the terminal (not standard input) with echo off. Returns the line
// without its line ending, otherwise unchanged. No terminal, an interruption
// (Ctrl-C) and the end of input before a line ending are failures. The
// terminal's settings are restored on every path.
Result<std::string> prompt_hidden_value(std::string_view prompt);

}  // namespace tovik::platform
