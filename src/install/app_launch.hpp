// Starting an installed program and naming its executable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/path_validation.hpp"  // validate_app_name

namespace tovik {

// Starts the program at `program` with no arguments, its own folder as working
// directory, the tool's environment and standard streams, and leaves it
// running on its own (it is reaped when it ends, so no zombie is left).
// Returns as soon as the program has been started.
// Fails with "应用不存在: {}" when the path's metadata cannot be read, and with
// "启动应用失败: {}" over the system's error when it cannot be started.
Result<void> launch_executable(const std::filesystem::path& program);

// The executable's file name of an application: the name itself when it ends
// with ".exe" in any letter case, else "{}.exe".
std::string exe_file_name(std::string_view name);

}  // namespace tovik
