#include "platform/program_trial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "files/posix_file.hpp"
#include "platform/forked_child.hpp"
#include "platform/interrupt_catcher.hpp"
#include "platform/spawn_file_actions.hpp"

extern char** environ;

namespace tovik::platform {

namespace {

constexpr std::chrono::milliseconds default_time_limit{10000};

OverrideSlot<std::optional<std::chrono::milliseconds>> time_limit_override;

using Clock = std::chrono::steady_clock;

// Whether the child has ended; it stays unreaped, so that its process id,
// and with it the id of its group, is not given to another process yet.
Result<bool> has_ended(pid_t pid) {
    siginfo_t info{};
    int got;
    do got = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0) return fail(Error::from_errno(errno));
    return info.si_pid == pid;
}

// In the guard: only async-signal-safe calls. It holds nothing of this run,
// and nothing but the end of its parent (or a SIGKILL) ends it; then it ends
// its group, itself included. It goes by a name of its own, so that killing
// this program by its name (`killall -9`) does not kill the guard with it,
// which would leave the group running.
// It tells `ready` once it is armed and named, before the program is started.
[[noreturn]] void guard_group(pid_t parent, int ready) {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    (void)::prctl(PR_SET_NAME, "trial-guard");
    ::setpgid(0, 0);
    constexpr int parent_gone = SIGTERM;
    (void)::prctl(PR_SET_PDEATHSIG, parent_gone);
    const char armed = 1;
    (void)::write(ready, &armed, 1);
    forked_child::close_every_descriptor();
    // The parent may have died before the signal was asked for.
    if (::getppid() == parent) {
        sigset_t waited;
        sigemptyset(&waited);
        sigaddset(&waited, parent_gone);
        while (::sigwaitinfo(&waited, nullptr) < 0) {
        }
    }
    ::kill(0, SIGKILL);
    ::_exit(0);
}

// The leader of a trial's process group: a small process of its own, which
// the system tells when the thread that started it ends or this process
// dies, however it died (a SIGKILL included), and which then ends the whole
// group. A signal asked for in the program on trial would end that program
// only: its own children do not inherit it. The guard stays unreaped until
// `end`, so that the group's id is not given to another process before.
class GroupGuard {
public:
    // Not started when the fork fails, with errno set.
    GroupGuard() : pid_(start()) {}
    GroupGuard(const GroupGuard&) = delete;
    GroupGuard& operator=(const GroupGuard&) = delete;
    ~GroupGuard() { end(); }

    bool started() const { return pid_ > 0; }
    pid_t group() const { return pid_; }
    // Kills the group and collects the guard.
    void end() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

private:
    static pid_t start() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) guard_group(parent, ready[1]);
        const int fork_error = errno;
        ::close(ready[1]);
        if (pid > 0) {
            // Set on both sides, so that the group exists whichever runs first.
            ::setpgid(pid, pid);
            // The program starts only under an armed guard: a run killed from
            // here on takes the group with it, and the guard no longer goes by
            // this program's name. A guard that ended first reads as the end.
            char armed = 0;
            while (::read(ready[0], &armed, 1) < 0 && errno == EINTR) {
            }
        }
        ::close(ready[0]);
        if (pid < 0) errno = fork_error;
        return pid;
    }

    pid_t pid_ = 0;
};

// What a program on trial prints on standard output: read as it comes, so
// that the program never waits on a full pipe, the first bytes kept.
class TrialOutput {
public:
    static constexpr std::size_t kept_bytes = 4096;

    // A pipe whose end to write goes to `write_end`; the end read here does
    // not block. The failure is the system's error.
    static Result<TrialOutput> open(UniqueFd& write_end) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
        UniqueFd read_end(ends[0]);
        write_end = UniqueFd(ends[1]);
        // A run started with a standard stream closed gets the pipe there: the
        // program's streams set up at its start would then replace an end.
        for (UniqueFd* end : {&read_end, &write_end})
            if (end->get() <= STDERR_FILENO) {
                UniqueFd above(::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
                if (!above.valid()) return fail(Error::from_errno(errno));
                *end = std::move(above);
            }
        const int flags = ::fcntl(read_end.get(), F_GETFL);
        if (flags < 0 || ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0)
            return fail(Error::from_errno(errno));
        return TrialOutput(std::move(read_end));
    }

    // Watched for while the pipe is open: the program (or what it left
    // running) may still write to it.
    int fd() const { return open_ ? read_end_.get() : -1; }
    // Takes what is there now, without waiting.
    void drain() {
        char buffer[4096];
        while (open_) {
            const ssize_t got = ::read(read_end_.get(), buffer, sizeof buffer);
            if (got > 0) {
                const auto room = kept_bytes - std::min(kept_bytes, text_.size());
                text_.append(buffer, std::min(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                open_ = false;
            } else if (errno == EAGAIN) {
                return;
            }
        }
    }
    std::string take() { return std::move(text_); }

private:
    explicit TrialOutput(UniqueFd read_end) : read_end_(std::move(read_end)) {}

    UniqueFd read_end_;
    bool open_ = true;
    std::string text_;
};

timespec timespec_of(std::chrono::milliseconds span) {
    return timespec{static_cast<time_t>(span.count() / 1000), static_cast<long>(span.count() % 1000) * 1000000L};
}

// Waits until the child ends (true), `deadline` passes, a signal is caught
// or the guard of its group ends (false), on descriptors of the processes
// where the system has them, else in short steps; meanwhile what the child
// prints is read into `output`, and what it printed before it ended too. The
// caught signals arrive only while it waits.
Result<bool> wait_until(pid_t pid, pid_t guard, Clock::time_point deadline, const InterruptCatcher& catcher,
                        TrialOutput& output) {
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    UniqueFd guard_process(static_cast<int>(::syscall(SYS_pidfd_open, guard, 0)));
    for (;;) {
        if (catcher.interrupted()) return false;
        auto ended = has_ended(pid);
        if (!ended) return ended;
        output.drain();
        if (*ended) return ended;
        auto unguarded = has_ended(guard);
        if (!unguarded || *unguarded) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const bool on_descriptors = process.valid() && guard_process.valid();
        pollfd watch[]{{process.get(), POLLIN, 0}, {guard_process.get(), POLLIN, 0}, {output.fd(), POLLIN, 0}};
        if (!on_descriptors) watch[0].fd = watch[1].fd = -1;
        const auto step = on_descriptors ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(10);
        const timespec wait = timespec_of(std::min(left, step));
        (void)::ppoll(watch, std::size(watch), &wait, &catcher.wait_mask());
    }
}

}  // namespace

std::chrono::milliseconds program_trial_time_limit() { return time_limit_override.get().value_or(default_time_limit); }

Result<ProgramTrial> try_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const auto deadline = Clock::now() + program_trial_time_limit();
    UniqueFd output_end;
    auto output = TrialOutput::open(output_end);
    if (!output) return fail(std::move(output.error()));
    SpawnFileActions actions;
    for (int fd : {STDIN_FILENO, STDERR_FILENO})
        if (int err = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
            err != 0)
            return fail(Error::from_errno(err));
    if (int err = ::posix_spawn_file_actions_adddup2(actions.get(), output_end.get(), STDOUT_FILENO); err != 0)
        return fail(Error::from_errno(err));

    std::string program_text = program.string();
    std::vector<std::string> arg_copies(args);
    std::vector<char*> argv{program_text.data()};
    for (auto& arg : arg_copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // From before the start to the end of its group, a signal that ends this
    // run ends the trial first: nothing of it runs on without a parent.
    InterruptCatcher catcher;
    // Not started: a signal caught meanwhile does what it asks all the same.
    const auto not_started = [&](int err) {
        catcher.restore_and_redeliver();
        return fail(Error::from_errno(err));
    };
    GroupGuard guard;
    if (!guard.started()) return not_started(errno);
    posix_spawnattr_t attributes;
    if (int err = ::posix_spawnattr_init(&attributes); err != 0) return not_started(err);
    // The program starts in the guard's group, with the signal mask this
    // thread had before the catcher.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setpgroup(&attributes, guard.group());
    ::posix_spawnattr_setsigmask(&attributes, &catcher.previous_mask());
    pid_t pid = 0;
    const int spawned = actions.spawn(&pid, program.c_str(), &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return not_started(spawned);
    catcher.end_group_on_signal(guard.group());
    // Only the program (and what it starts) holds the pipe's other end.
    (void)output_end.close();

    auto ended = wait_until(pid, guard.group(), deadline, catcher, *output);
    // A guard that ended before the program (killed on its own) no longer
    // ends the group should this run die: the trial ends here.
    const bool unguarded = ended && !*ended && has_ended(guard.group()).value_or(true);
    // Whatever the program left running in its group goes with it, also once
    // it has ended by itself. Over its time, interrupted or no longer
    // watchable, the program goes too, also when it has left its group (it
    // is not reaped yet: its id is still its own).
    ::kill(-guard.group(), SIGKILL);
    const bool by_itself = ended && *ended;
    if (!by_itself) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once the guard is reaped, the group's id may name another process's
    // group: a signal caught from here on has nothing left to end.
    catcher.end_group_on_signal(0);
    guard.end();
    if (catcher.interrupted()) {
        catcher.restore_and_redeliver();
        return fail("operation interrupted");
    }
    if (!ended) return fail(std::move(ended.error()));
    if (unguarded) return fail("the guard of the program's process group ended");
    return ProgramTrial{exit_of_wait_status(status), !by_itself, output->take()};
}

std::optional<std::chrono::milliseconds> set_program_trial_time_limit(std::optional<std::chrono::milliseconds> limit) {
    return time_limit_override.exchange(limit);
}

}  // namespace tovik::platform
