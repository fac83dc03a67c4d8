// Starting a program without waiting for it, telling which program a process
// runs, and ending a process at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tovik::platform {

// Starts `program` with the arguments `args` in `working_dir`, with the tool's
// standard streams and environment, and gives its process id without waiting
// for it. The program keeps running after the tool ends; while the tool runs,
// an ended program is reaped at once, so it never lingers as a zombie that
// still has its id. The failure is the system's error.
Result<std::uint32_t> start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& working_dir);

// The executable file that process `pid` runs. A file deleted or replaced
// since the process started is given under the path it had then. Nothing when
// no live process has that id or it cannot be inspected.
std::optional<std::filesystem::path> process_executable(std::uint32_t pid);

// False only when the system says no process has id `pid` (a process of
// another user, which may not be signalled, is running all the same). An id
// that cannot name a single process counts as running.
bool process_is_running(std::uint32_t pid);

// Ends process `pid` at once; it cannot catch or ignore this. An id that
// cannot name a single process (0, or above the largest id) is refused. The
// failure is the system's error.
Result<void> force_kill_process(std::uint32_t pid);

}  // namespace tovik::platform
