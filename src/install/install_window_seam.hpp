// The install window as the `install` command opens it. Like the update
// window, it is registered by the program's entry, so that this library does
// not link the window toolkit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.hpp"

namespace tovik {

// Opens the install window (`dir`: the folder given with --dir, none to let
// the window choose) and returns when it has closed.
using InstallWindowEntry = std::function<Result<void>(std::optional<std::filesystem::path> dir, bool launch)>;

void set_install_window_entry(InstallWindowEntry entry);

// Runs the registered install window; "图形界面不可用" when the program has no
// window registered.
Result<void> run_install_window(const std::optional<std::filesystem::path>& dir, bool launch);

}  // namespace tovik
