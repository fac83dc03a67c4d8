#include "platform/program_trial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "files/posix_file.hpp"
#include "platform/spawn_file_actions.hpp"

extern char** environ;

namespace tovik::platform {

namespace {

constexpr std::chrono::milliseconds default_time_limit{10000};

OverrideSlot<std::optional<std::chrono::milliseconds>> time_limit_override;

using Clock = std::chrono::steady_clock;

// The child's status once it has ended, none while it runs.
Result<std::optional<int>> reap_if_ended(pid_t pid) {
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got < 0) return fail(Error::from_errno(errno));
    if (got == 0) return std::optional<int>{};
    return std::optional<int>{status};
}

// Waits until the child ends or `deadline` passes, on a descriptor of the
// process where the system has one, else in short steps.
Result<std::optional<int>> wait_until(pid_t pid, Clock::time_point deadline) {
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        auto ended = reap_if_ended(pid);
        if (!ended || *ended) return ended;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::optional<int>{};
        if (process.valid()) {
            pollfd watch{process.get(), POLLIN, 0};
            (void)::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

}  // namespace

std::chrono::milliseconds program_trial_time_limit() { return time_limit_override.get().value_or(default_time_limit); }

Result<ProgramTrial> try_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const auto deadline = Clock::now() + program_trial_time_limit();
    SpawnFileActions actions;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (int err = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
            err != 0)
            return fail(Error::from_errno(err));
    posix_spawnattr_t attributes;
    if (int err = ::posix_spawnattr_init(&attributes); err != 0) return fail(Error::from_errno(err));
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);

    std::string program_text = program.string();
    std::vector<std::string> arg_copies(args);
    std::vector<char*> argv{program_text.data()};
    for (auto& arg : arg_copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), actions.get(), &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return fail(Error::from_errno(spawned));

    auto ended = wait_until(pid, deadline);
    if (ended && *ended) return ProgramTrial{exit_of_wait_status(**ended), false};
    // Over its time (or no longer watchable): the program and what it started
    // go, the program also when it has left its group.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) return fail(std::move(ended.error()));
    return ProgramTrial{exit_of_wait_status(status), true};
}

std::optional<std::chrono::milliseconds> set_program_trial_time_limit(std::optional<std::chrono::milliseconds> limit) {
    return time_limit_override.exchange(limit);
}

}  // namespace tovik::platform
