// Reading a secret from the user's terminal without showing it, or from a
// script through standard input.
#pragma once

#include <cstddef>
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

// The longest secret taken from standard input, in bytes (line end not counted).
inline constexpr std::size_t max_piped_secret_bytes = 64 * 1024;

// A secret typed by the user or handed over by a script: with standard input
// a terminal, `prompt_hidden_value`; otherwise one line read from standard
// input (nothing is shown, no prompt either), without its line end ("\n" or
// "\r\n"); input that ends after some text ends the line too. Input that
// ends before any character is a failure ("unexpected end of input"), so is a
// line longer than `max_piped_secret_bytes` ("input line too long"; the
// reading stops there).
Result<std::string> read_secret_value(std::string_view prompt);

}  // namespace tovik::platform
