// The body of `tovik update` without `--gui`, run by the update worker in the
// directory the command entered. It takes exactly one branch, tested in this
// order: `--discover`, `--init`, `--check`, else the full update (with
// `--startup` under its time limit, followed by the `.update_check` stamp).
#pragma once

#include <chrono>

#include "manifest/tovik_error.hpp"
#include "update/update_command.hpp"

namespace tovik {

// How long a startup update may wait on the store before it is abandoned:
// 8 s for the process, unless a ScopedStartupUpdateTimeLimit holds another
// (tests install a shorter one).
std::chrono::seconds startup_update_time_limit();

class ScopedStartupUpdateTimeLimit {
public:
    explicit ScopedStartupUpdateTimeLimit(std::chrono::seconds limit);
    ~ScopedStartupUpdateTimeLimit();
    ScopedStartupUpdateTimeLimit(const ScopedStartupUpdateTimeLimit&) = delete;
    ScopedStartupUpdateTimeLimit& operator=(const ScopedStartupUpdateTimeLimit&) = delete;

private:
    std::chrono::seconds previous_;
};

// `online` is false with `--offline`; it reaches the check and the full update only.
CommandResult execute_update_command(const UpdateArgs& args, bool online);

}  // namespace tovik
