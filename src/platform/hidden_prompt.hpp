// Reading a secret from the user's terminal without showing it, or from a
// script through standard input.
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

// A secret typed by the user or handed over by a script: with standard input
// a terminal, `prompt_hidden_value`; otherwise one line read from standard
// input (nothing is shown, no prompt either), without its line end ("\n" or
// "\r\n"); input that ends after some text ends the line too. Input that
// ends before any character is a failure ("unexpected end of input").
Result<std::string> read_secret_value(std::string_view prompt);

}  // namespace tovik::platform
