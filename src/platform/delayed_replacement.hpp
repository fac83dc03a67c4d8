// Moving a file over another after a pause, by a detached process that
// outlives this one: the way a program that cannot be swapped while it runs
// is replaced once it has ended.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "platform/process_override.hpp"

namespace tovik::platform {

// How the replacement runs: the shell and the pause before the move.
struct ReplacementShell {
    std::filesystem::path shell = "/bin/sh";
    unsigned pause_seconds = 2;
};

// Starts the shell with a fixed script and hands it the pause, `new_file`
// and `target` as separate arguments (never spliced into the script text),
// in a session of its own with standard streams on /dev/null, and does not
// wait for it. After the pause it renames `new_file` over `target` with
// `mv -f`. `keep_open`, when given, is a descriptor of `new_file` that the
// replacement keeps open until it ends, and with it the lock held on it, so
// that the file is not taken for abandoned while it waits. Fails with the
// system's error when the shell cannot be started.
Result<void> start_delayed_replacement(const std::filesystem::path& new_file, const std::filesystem::path& target,
                                       int keep_open = -1);

// Replaces the shell settings (none: the defaults); returns the previous ones.
std::optional<ReplacementShell> set_replacement_shell(std::optional<ReplacementShell> shell);

using ScopedReplacementShell = ScopedOverride<std::optional<ReplacementShell>, &set_replacement_shell>;

}  // namespace tovik::platform
