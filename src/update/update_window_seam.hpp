// The update window as the `update` command opens it. The window lives above
// the command rooms; until it is wired in, a stand-in answers.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace tovik {

// Shows the update window for the application in `dir` (the current directory
// when none) and runs it until it closes.
Result<void> run_update_window(const std::optional<std::filesystem::path>& dir);

}  // namespace tovik
