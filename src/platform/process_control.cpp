/*
 * Starts programs in two ways and inspects or kills processes by their id. A detached start uses
 * posix_spawn and leaves collecting the child to a background thread. A tied start forks, has the
 * child ask the kernel to kill it when its parent thread ends, and returns an owner that kills and
 * reaps it. The functions that take a bare id first sort out numbers that kill() would not read as
 * a single process.
 */
#include "platform/process_control.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/text_format.hpp"
#include "platform/forked_child.hpp"
#include "platform/spawn_file_actions.hpp"

extern char** environ;

namespace tovik::platform {

namespace {

// Linux adds this to the target of /proc/<pid>/exe once the executable's file has been unlinked.
constexpr std::string_view deleted_suffix = " (deleted)";

// To kill(), 0 means the caller's own group and a negative number means a group or every process
// it may signal. Larger ids would turn negative in the cast to pid_t: 4294967295 would become -1.
bool names_one_process(std::uint32_t pid) { return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

// Waits for the child on a thread of its own, so that its end is collected
// whenever it comes. Without a thread the child is collected by the system
// once the tool has ended.
void reap_when_ended(pid_t pid) {
    // The program is already running here, so a thread that cannot be created must not turn the
    // start into a failure.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
}

// In the child of `start_tied_process`: only async-signal-safe calls.
[[noreturn]] void exec_tied(pid_t parent, const char* program, char* const* argv, const char* working_dir,
                            int report_fd) {
    // No handler of this run runs in the child: until the exec every signal
    // waits, and it finds the default handling (or an ignored one) there.
    sigset_t all, previous;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &previous);
    // Exec would reset handlers by itself, but the old mask comes back just before it, and a
    // waiting signal delivered in that gap would run a handler of the parent. Numbers that
    // sigaction refuses to report are skipped.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action{};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
            action.sa_handler != SIG_IGN) {
            action = {};
            action.sa_handler = SIG_DFL;
            (void)::sigaction(signal, &action, nullptr);
        }
    }
    // A forked child does not inherit this setting, so it is asked for here and not before the
    // fork. It stays in force across an ordinary exec.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) forked_child::report_errno_and_exit(report_fd);
    // The parent may have died before the signal was asked for.
    if (::getppid() != parent) ::_exit(127);
    // Since the folder changes before the exec, a relative program path is looked up from
    // `working_dir`.
    if (::chdir(working_dir) != 0) forked_child::report_errno_and_exit(report_fd);
    forked_child::close_inherited_on_exec();
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::execve(program, argv, environ);
    // Reached only when execve has failed, as a successful one does not return.
    forked_child::report_errno_and_exit(report_fd);
}

}  // namespace

// Ends the process held so far before taking over the other one. Without the self-assignment test,
// end() would kill the very process that is to be kept.
TiedProcess& TiedProcess::operator=(TiedProcess&& other) noexcept {
    if (this != &other) {
        end();
        pid_ = std::exchange(other.pid_, 0);
    }
    return *this;
}

bool TiedProcess::has_ended() const {
    if (pid_ <= 0) return true;
    siginfo_t info{};
    int waited;
    // WNOWAIT leaves an ended child uncollected, which keeps its id reserved for end(). When
    // nothing has ended yet, WNOHANG returns success with si_pid still 0, so the comparison below
    // tells the two cases apart. A failed wait counts as ended.
    do waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    while (waited < 0 && errno == EINTR);
    return waited < 0 || info.si_pid == pid_;
}

// Killing a child that has already ended does nothing, so no check is needed first. The wait
// blocks until the kill has taken effect, and the zero stored afterwards makes a second call, or
// the destructor, a no-op.
void TiedProcess::end() noexcept {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
}

// Forks by hand because the death signal must be requested inside the child. A nonzero value from
// the report means the child failed before it became the program. Returning then drops `started`,
// which collects that child.
Result<TiedProcess> start_tied_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::filesystem::path& working_dir) {
    // Everything the child needs is built before the fork.
    std::string program_text = program.string();
    const std::string dir_text = working_dir.string();
    std::vector<std::string> arg_copies(args);
    std::vector<char*> argv{program_text.data()};
    for (auto& arg : arg_copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    auto report = forked_child::ExecReport::open();
    if (!report) return fail(std::move(report.error()));
    // Taken before the fork, so that the child can compare it with getppid() and notice a parent
    // that is already gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(Error::from_errno(errno));
    if (pid == 0) exec_tied(parent, program_text.c_str(), argv.data(), dir_text.c_str(), report->write_end());
    report->close_write_end();
    TiedProcess started(pid);
    if (const int failure = report->read_failure(); failure != 0) return fail(Error::from_errno(failure));
    return started;
}

Result<std::uint32_t> start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& working_dir) {
    SpawnFileActions actions;
    if (int err = ::posix_spawn_file_actions_addchdir_np(actions.get(), working_dir.c_str()); err != 0) {
        return fail(Error::from_errno(err));
    }
    std::vector<char*> argv;
    std::string program_text = program.string();
    argv.push_back(program_text.data());
    // `argv` points into these strings, so they must stay alive and unmoved until the spawn has
    // returned.
    std::vector<std::string> arg_copies(args);
    for (auto& arg : arg_copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int err = actions.spawn(&pid, program.c_str(), nullptr, argv.data(), environ); err != 0) {
        return fail(Error::from_errno(err));
    }
    // The reaper may collect a short-lived program before the caller sees its id, so the returned
    // number does not hold the process.
    reap_when_ended(pid);
    return static_cast<std::uint32_t>(pid);
}

std::optional<std::filesystem::path> process_executable(std::uint32_t pid) {
    if (!names_one_process(pid)) return std::nullopt;
    std::error_code ec;
    auto target = std::filesystem::read_symlink(format_text("/proc/{}/exe", pid), ec);
    if (ec) return std::nullopt;
    std::string text = target.string();
    // For example, "/opt/tool (deleted)" becomes "/opt/tool".
    if (text.ends_with(deleted_suffix)) text.resize(text.size() - deleted_suffix.size());
    return std::filesystem::path(text);
}

bool process_is_running(std::uint32_t pid) {
    if (!names_one_process(pid)) return true;
    // Signal 0 only checks that the process exists. EPERM therefore counts as running, and so does
    // an ended process that has not been collected.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

Result<void> force_kill_process(std::uint32_t pid) {
    if (!names_one_process(pid)) return fail(Error::from_errno(ESRCH));
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return fail(Error::from_errno(errno));
    return {};
}

}  // namespace tovik::platform
