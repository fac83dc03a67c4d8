// The application's companion program `kelmond`: started before init scripts
// run and stopped after them. Its process id is kept in the file "run.pid" of
// the application directory between the start and the stop; a run that
// started it also holds the process itself, and never leaves it running.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "platform/process_control.hpp"

namespace tovik {

// The readiness port and waits of a start, and the way a process is ended.
// The process-wide values are the real ones; tests install their own.
struct CompanionSettings {
    std::uint16_t port = 44944;
    std::chrono::milliseconds settle_pause{500};   // after the program is started
    std::chrono::milliseconds ready_wait{30000};   // for the port, from the end of the settle pause
    std::chrono::milliseconds connect_timeout{500};
    std::chrono::milliseconds retry_pause{200};    // after each refused attempt
    std::function<Result<void>(std::uint32_t pid)> end_process;  // the forced kill; empty: the system's
};

const CompanionSettings& companion_settings();

class ScopedCompanionSettings {
public:
    explicit ScopedCompanionSettings(CompanionSettings settings);
    ~ScopedCompanionSettings();
    ScopedCompanionSettings(const ScopedCompanionSettings&) = delete;
    ScopedCompanionSettings& operator=(const ScopedCompanionSettings&) = delete;

private:
    CompanionSettings previous_;
};

// The companion a start leaves running: the process it started, which goes
// when this is dropped, the thread that started it ends or this process dies
// (see `platform::TiedProcess`); none when the recorded companion was
// running already and is used again.
struct CompanionRun {
    std::optional<platform::TiedProcess> started;
};

// Starts the first of kelmond, kelmond.exe, kelmond.bin, kelmond.arm and
// kelmond.app found in `app_dir` with the argument "start", in that
// directory, unless the recorded companion is still running; waits for the
// port to accept a connection (going on after the wait in any case) and
// records the process id. Cancelling `cancel` gives the start up, as an
// error tagged `cancelled`: before the program is started, nothing is; while
// the start waits, the program it started is ended. So is it when its id
// cannot be recorded: a failed start leaves nothing running.
[[nodiscard]] Result<CompanionRun> start_companion(const std::filesystem::path& app_dir,
                                                   const CancellationToken& cancel = CancellationToken::none());

// Ends the recorded companion of `app_dir` and removes the record. A record
// that names no running companion is removed and the stop succeeds.
Result<void> stop_companion(const std::filesystem::path& app_dir);

// Ends the companion of `run`: the process it started, whatever the record
// says now (a record that names it is removed), else the recorded one as
// above. A started process that the stop fails to end is killed all the same
// as `run` goes.
Result<void> stop_companion(const std::filesystem::path& app_dir, CompanionRun run);

// True when the record names a live process that runs the companion program
// of `app_dir`. A record that cannot be read, holds no valid id, or names
// any other process is removed.
bool companion_pid_alive(const std::filesystem::path& app_dir);

// True when `dir` holds one of the five program names as a regular file.
bool companion_exists_in(const std::filesystem::path& dir);

// The record's file in `app_dir`.
std::filesystem::path companion_pid_file(const std::filesystem::path& app_dir);

// Removes the record of `app_dir` (a folder at its name is not one and
// stays); a failure is ignored.
void remove_companion_record(const std::filesystem::path& app_dir);

}  // namespace tovik
