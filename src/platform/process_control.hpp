// Starting a program without waiting for it (one that outlives this run, or
// one tied to it), telling which program a process runs, and ending a process
// at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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

// A program started by this run that does not outlive it: killed when this is
// dropped, and by the system once the thread that started it has ended or
// this process has died, however it died (also by a signal that cannot be
// caught). It is collected only once it is ended, so that while this is held
// its id names no other process (an ended one lingers until then as a
// zombie, which runs no program).
class TiedProcess {
public:
    TiedProcess(TiedProcess&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}
    TiedProcess& operator=(TiedProcess&& other) noexcept;
    TiedProcess(const TiedProcess&) = delete;
    TiedProcess& operator=(const TiedProcess&) = delete;
    ~TiedProcess() { end(); }

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    // Whether it has ended (or was never started), whatever program it runs
    // now; it is not collected by asking.
    bool has_ended() const;
    // Kills it unless it has ended, and collects it.
    void end() noexcept;

private:
    friend Result<TiedProcess> start_tied_process(const std::filesystem::path&, const std::vector<std::string>&,
                                                  const std::filesystem::path&);
    explicit TiedProcess(int pid) : pid_(pid) {}
    int pid_ = 0;
};

// Starts `program` as `start_detached_process` does, tied to this run and
// to the calling thread (see `TiedProcess`).
Result<TiedProcess> start_tied_process(const std::filesystem::path& program, const std::vector<std::string>& args,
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
