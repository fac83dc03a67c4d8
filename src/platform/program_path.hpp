// Where the running program lives.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "platform/process_override.hpp"

namespace tovik::platform {

// The full path of the running program's executable, or the system's error
// when it cannot be determined.
Result<std::filesystem::path> locate_running_program();

// The same, none when it cannot be determined.
std::optional<std::filesystem::path> running_program_path();

// Makes both operations above answer `path` (none: the real program again);
// returns the previous setting. Tests point the program at a copy with it, so
// that nothing they do can replace a real program.
std::optional<std::filesystem::path> set_running_program_override(std::optional<std::filesystem::path> path);

using ScopedRunningProgram =
    ScopedOverride<std::optional<std::filesystem::path>, &set_running_program_override>;

}  // namespace tovik::platform
