// Where the running program lives.
#pragma once

#include <filesystem>
#include <optional>

namespace tovik::platform {

// The full path of the running program's executable; none when it cannot be
// determined.
std::optional<std::filesystem::path> running_program_path();

}  // namespace tovik::platform
