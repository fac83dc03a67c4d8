// The update window as the `update` command opens it. The window is built
// with Qt in a target of its own above the rooms; the program's entry
// registers it here, so that the command opens it without this library
// linking Qt.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.hpp"

namespace tovik {

// Opens the update window for `dir` (none: the current directory) and returns
// when it is done.
using UpdateWindowEntry = std::function<Result<void>(std::optional<std::filesystem::path> dir)>;

void set_update_window_entry(UpdateWindowEntry entry);

// Shows the update window for the application in `dir` (the current directory
// when none) and runs it until it closes; "图形界面不可用" when the program has
// no window registered.
Result<void> run_update_window(const std::optional<std::filesystem::path>& dir);

}  // namespace tovik
