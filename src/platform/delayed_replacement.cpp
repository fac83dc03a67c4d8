#include "platform/delayed_replacement.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/forked_child.hpp"

namespace tovik::platform {

namespace {

// The paths arrive as "$2" and "$3": the shell never parses them as script.
constexpr const char* replacement_script = "sleep \"$1\"; exec mv -f -- \"$2\" \"$3\"";

OverrideSlot<std::optional<ReplacementShell>> shell_override;

// In the grandchild: only async-signal-safe calls from here on.
[[noreturn]] void exec_detached(const char* shell, char* const* argv, int report_fd, int keep_open) {
    ::setsid();
    // A copy above the standard streams that survives the exec (the original
    // closes on it, as does everything else above them): the shell, then
    // `mv`, hold it to the end.
    const int kept = keep_open >= 0 ? ::fcntl(keep_open, F_DUPFD, STDERR_FILENO + 1) : -1;
    forked_child::close_inherited_on_exec();
    if (kept >= 0) (void)::fcntl(kept, F_SETFD, 0);
    if (int null_fd = ::open("/dev/null", O_RDWR); null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
    ::execv(shell, argv);
    forked_child::report_errno_and_exit(report_fd);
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

    auto report = forked_child::ExecReport::open();
    if (!report) return fail(std::move(report.error()));

    const pid_t child = ::fork();
    if (child < 0) return fail(Error::from_errno(errno));
    if (child == 0) {
        // The intermediate child ends at once, so the replacement is adopted
        // by init and never waits as a zombie of this process.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) exec_detached(args[0].c_str(), argv.data(), report->write_end(), keep_open);
        if (grandchild < 0) forked_child::report_errno_and_exit(report->write_end());
        ::_exit(0);
    }
    report->close_write_end();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    if (const int failure = report->read_failure(); failure != 0) return fail(Error::from_errno(failure));
    return {};
}

std::optional<ReplacementShell> set_replacement_shell(std::optional<ReplacementShell> shell) {
    return shell_override.exchange(std::move(shell));
}

}  // namespace tovik::platform
