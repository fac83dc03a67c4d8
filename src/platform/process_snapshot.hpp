// The running processes and the console, as far as the start-up checks need
// them. The system versions read /proc and the terminal; tests pass fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovik::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string exe_name;  // executable file name, e.g. "explorer.exe"
};

class ProcessSnapshot {
public:
    virtual ~ProcessSnapshot() = default;
    // All running processes; nullopt when the snapshot cannot be taken.
    virtual std::optional<std::vector<ProcessEntry>> take() const = 0;
    virtual std::uint32_t current_pid() const = 0;
};

class ConsoleProbe {
public:
    virtual ~ConsoleProbe() = default;
    // True when standard output is a console whose mode can be read.
    virtual bool stdout_console_mode_readable() const = 0;
    // Lets go of the console: from then on console output goes nowhere. The
    // stream the message boxes use stays (a double-click run reports through
    // them).
    virtual void detach() const = 0;
};

const ProcessSnapshot& system_process_snapshot();
const ConsoleProbe& system_console();

}  // namespace tovik::platform
