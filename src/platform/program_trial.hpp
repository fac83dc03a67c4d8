// Trying a program before it is trusted with a name: started without a shell,
// reading nothing, the start of its output kept and its error output dropped,
// and ended with every process it
// started in its group when it runs longer than allowed, when it ends, when
// this run is ended by a signal, or when this run dies however it dies.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/process_override.hpp"
#include "platform/process_run.hpp"

namespace tovik::platform {

struct ProgramTrial {
    ProcessExit exit;        // how it ended when it ended by itself
    bool timed_out = false;  // it did not end within the limit and was killed
    // The first 4 KiB it printed on standard output until the trial ended.
    std::string output;

    bool passed() const { return !timed_out && exit.success(); }
};

// How long a trial may take: 10 s unless a test set another.
std::chrono::milliseconds program_trial_time_limit();

// Runs `program` with `args` in a process group of its own, inheriting no
// descriptor above the standard streams, until it ends or the time limit
// passes, reading its standard output meanwhile (never waiting for the end
// of that output: what the program left running may hold it open); then the
// group (what the program left running, also after it ended by itself) and
// the program (also when it has left the group) are killed.
// SIGINT, SIGTERM, SIGHUP or SIGQUIT meanwhile kill the group and the program
// first and then do what they would have done (end this process, as a rule;
// when it goes on, the failure is "operation interrupted"). Should this
// process die meanwhile (a SIGKILL, a crash), the group's leader, a guard
// that the system tells of it, kills the group; should that guard end on
// its own, the trial ends at once as a failure, its group killed. The
// failure is the system's error when it cannot be started or waited for.
Result<ProgramTrial> try_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// Replaces the time limit (none: the default); returns the previous one.
std::optional<std::chrono::milliseconds> set_program_trial_time_limit(std::optional<std::chrono::milliseconds> limit);

using ScopedProgramTrialTimeLimit =
    ScopedOverride<std::optional<std::chrono::milliseconds>, &set_program_trial_time_limit>;

}  // namespace tovik::platform
