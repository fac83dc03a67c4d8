/*
 * Runs one program to its end with posix_spawn and turns its wait status into a result. Folder,
 * streams, environment and arguments are prepared in the parent before the start. With capture on,
 * the parent then closes its own write end, reads the error output to the end and only then waits:
 * a program blocked on a full pipe would not exit, so waiting first could hang both.
 */
#include "platform/process_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/text_format.hpp"
#include "platform/spawn_file_actions.hpp"

extern char** environ;

namespace tovik::platform {

namespace {

// Owns one descriptor, so that each early return closes the pipe ends. -1 means it holds none.
// Copying is ruled out because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Inherited entries that `extra` names are dropped before the new ones are added, so a lookup
// cannot find the old value first. The "=" belongs to the comparison: an extra LANG removes
// "LANG=de" but keeps "LANGUAGE=de".
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : extra)
            if (entry.starts_with(name + "=")) replaced = true;
        if (!replaced) entries.emplace_back(entry);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

ProcessExit exit_of_wait_status(int status) {
    ProcessExit exit;
    // The exit code is meaningful only for a normal end, so the signal case is tested first. On
    // Linux a status of 9 gives signal 9, and 256 gives exit code 1.
    if (WIFSIGNALED(status)) {
        exit.signalled = true;
        exit.code = WTERMSIG(status);
    } else {
        exit.code = WEXITSTATUS(status);
    }
    return exit;
}

std::string describe_exit(const ProcessExit& exit) {
    if (exit.signalled) return format_text("signal: {}", exit.code);
    // Taken as unsigned to test the top bit and print its digits without a sign: -1 becomes "exit
    // code: 0xFFFFFFFF", while 1 stays "exit code: 1".
    const auto bits = static_cast<std::uint32_t>(exit.code);
    if (bits & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(bits));
        return format_text("exit code: 0x{}", std::string_view(hex));
    }
    return format_text("exit code: {}", exit.code);
}

Result<ProcessExit> run_process_and_wait(const ProcessRun& run) {
    SpawnFileActions actions;
    if (int err = ::posix_spawn_file_actions_addchdir_np(actions.get(), run.working_dir.c_str()); err != 0)
        return fail(Error::from_errno(err));

    int pipe_fds[2] = {-1, -1};
    if (run.capture_error_output) {
        // Close-on-exec keeps both pipe ends out of the program. The copy made on descriptor 2
        // does not carry the flag and stays open there.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
    }
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);
    if (run.capture_error_output) {
        ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 2);
    }

    // `envp` and `argv` hold pointers into these strings and copies, so none of them may change
    // before the spawn.
    std::vector<std::string> env_text = environment_with(run.extra_env);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program_text = run.program.string();
    std::vector<std::string> arg_copies(run.args);
    std::vector<char*> argv{program_text.data()};
    for (auto& arg : arg_copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int err = actions.spawn(&pid, run.program.c_str(), nullptr, argv.data(), envp.data()); err != 0)
        return fail(Error::from_errno(err));
    // While this copy stays open, the read below could not see the end of the output, even after
    // the program has gone.
    write_end.reset();

    ProcessExit exit;
    if (run.capture_error_output) {
        char buffer[4096];
        // The end comes once every holder of the write end has closed it, including processes the
        // program started that inherited it. An interrupted read is repeated; another error stops
        // the collecting but keeps what was read.
        for (;;) {
            ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
            if (n > 0) exit.error_output.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) break;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(Error::from_errno(errno));
    }
    auto ended = exit_of_wait_status(status);
    ended.error_output = std::move(exit.error_output);
    return ended;
}

}  // namespace tovik::platform
