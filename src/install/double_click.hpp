// Start by double-click in the file manager: the program installs itself
// instead of reading a command line.
#pragma once

#include <cstdint>

#include "platform/process_snapshot.hpp"

namespace tovik {

// True only for exactly one argument (the program's path), a console on
// standard output and a parent process named "explorer.exe" (any letter case).
// Any failed system call gives false.
bool is_double_click_launch(int argc, const platform::ProcessSnapshot& snapshot, const platform::ConsoleProbe& console);
bool is_double_click_launch(int argc);

// The self-install of a double-click start: lets go of `console`, installs
// with the default options and reports the result in a message box; 0 after
// success, 1 after failure.
std::int32_t double_click_setup(const platform::ConsoleProbe& console);
std::int32_t run_double_click_setup();

}  // namespace tovik
