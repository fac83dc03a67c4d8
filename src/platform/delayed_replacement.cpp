#include "platform/delayed_replacement.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/posix_file.hpp"

namespace tovik::platform {

namespace {

// The paths arrive as "$2" and "$3": the shell never parses them as script.
constexpr const char* replacement_script = "sleep \"$1\"; exec mv -f -- \"$2\" \"$3\"";

OverrideSlot<std::optional<ReplacementShell>> shell_override;

// In the grandchild: every descriptor above the standard streams closes on
// the exec (a connection to the store, a lock, a working file of this run),
// whether or not it was opened close-on-exec.
void close_inherited_on_exec() {
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // A system without that call: each descriptor up to the process's limit.
    rlimit limit{};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = STDERR_FILENO + 1; fd < last; ++fd) (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// In the grandchild: only async-signal-safe calls from here on.
[[noreturn]] void exec_detached(const char* shell, char* const* argv, int report_fd, int keep_open) {
    ::setsid();
    // A copy above the standard streams that survives the exec (the original
    // closes on it, as does everything else above them): the shell, then
    // `mv`, hold it to the end.
    const int kept = keep_open >= 0 ? ::fcntl(keep_open, F_DUPFD, STDERR_FILENO + 1) : -1;
    close_inherited_on_exec();
    if (kept >= 0) (void)::fcntl(kept, F_SETFD, 0);
    if (int null_fd = ::open("/dev/null", O_RDWR); null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
    ::execv(shell, argv);
    const int failure = errno;
    [[maybe_unused]] auto written = ::write(report_fd, &failure, sizeof failure);
    ::_exit(127);
}

}  // namespace

Result<void> start_delayed_replacement(const std::filesystem::path& new_file, const std::filesystem::path& target,
                                       int keep_open) {
    const ReplacementShell settings = shell_override.get().value_or(ReplacementShell{});
    // Everything the children need is built before the fork.
    std::vector<std::string> args = {settings.shell.string(), "-c", replacement_script, "tovik-replace",
                                     std::to_string(settings.pause_seconds), new_file.string(), target.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The write end closes on a successful exec; an errno arrives on failure.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
    UniqueFd read_end(report[0]);
    UniqueFd write_end(report[1]);

    const pid_t child = ::fork();
    if (child < 0) return fail(Error::from_errno(errno));
    if (child == 0) {
        // The intermediate child ends at once, so the replacement is adopted
        // by init and never waits as a zombie of this process.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) exec_detached(args[0].c_str(), argv.data(), write_end.get(), keep_open);
        if (grandchild < 0) {
            const int failure = errno;
            [[maybe_unused]] auto written = ::write(write_end.get(), &failure, sizeof failure);
        }
        ::_exit(0);
    }
    (void)write_end.close();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    int failure = 0;
    ssize_t got;
    do {
        got = ::read(read_end.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) return fail(Error::from_errno(failure));
    return {};
}

std::optional<ReplacementShell> set_replacement_shell(std::optional<ReplacementShell> shell) {
    return shell_override.exchange(std::move(shell));
}

}  // namespace tovik::platform
