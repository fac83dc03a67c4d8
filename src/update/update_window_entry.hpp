// The way into the update window. The window is built with Qt in a target of
// its own above the rooms; the program's entry registers it here, so that the
// update command opens it without this library linking Qt.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.hpp"
#include "manifest/tovik_error.hpp"
#include "update/update_command.hpp"

namespace tovik {

// Opens the update window for `--dir` (none: the current directory) and
// returns when it is done.
using UpdateWindowEntry = std::function<Result<void>(std::optional<std::filesystem::path> dir)>;

void set_update_window_entry(UpdateWindowEntry entry);

// Runs the registered window; "图形界面不可用" when the program has none.
Result<void> open_update_window(std::optional<std::filesystem::path> dir);

// `update --gui`: only `--dir` reaches the window; its failure is code 1 with
// the whole chain as message.
CommandResult run_update_window_command(const UpdateArgs& args);

}  // namespace tovik
