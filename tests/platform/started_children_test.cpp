// What the programs this tool starts receive of it: no descriptor above the
// standard streams (a connection to the store, a lock, a working file), and,
// for a program on trial, no life beyond the trial or beyond this run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/posix_file.hpp"
#include "platform/delayed_replacement.hpp"
#include "platform/process_control.hpp"
#include "platform/process_run.hpp"
#include "platform/program_trial.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_for.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

void write_script(const fs::path& path, const std::string& body) {
    testing::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms(0755));
}

// The descriptors above the standard streams in a listing of `ls -l
// /proc/self/fd`, with where each leads, leaving out the one `ls` reads the
// listing through.
std::set<std::string> inherited_descriptors(const std::string& listing) {
    std::set<std::string> found;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const auto start = line.rfind(' ', arrow - 1) + 1;
        const std::string number = line.substr(start, arrow - start);
        const std::string target = line.substr(arrow + 4);
        if (std::stoi(number) <= 2) continue;
        if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
        found.insert(number + " -> " + target);
    }
    return found;
}

// Gone, or ended and only waiting to be collected.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// The process group of `pid`; 0 when it cannot be read.
pid_t group_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return 0;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    return group;
}

// The processes of group `group` that have not ended.
std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (group_of(pid) == group && !process_gone(pid)) found.push_back(pid);
    }
    return found;
}

pid_t read_pid(const fs::path& file) {
    try {
        return static_cast<pid_t>(std::stol(testing::read_file(file)));
    } catch (...) {
        return 0;
    }
}

// Processes a test started through a program that must have ended them; any
// still running when the test ends are killed, so that a failure leaves none.
class Leftovers {
public:
    void add(pid_t pid) { pids_.push_back(pid); }
    bool all_gone() const {
        return testing::wait_until([&] {
            for (pid_t pid : pids_)
                if (!process_gone(pid)) return false;
            return true;
        });
    }
    ~Leftovers() {
        for (pid_t pid : pids_)
            if (pid > 0 && !process_gone(pid)) ::kill(pid, SIGKILL);
    }

private:
    std::vector<pid_t> pids_;
};

// A socket opened as a library opens it (not closed on exec) and a file of
// this run opened the same way: a child started by any of the starters sees
// neither. The replacement keeps the one descriptor it is handed.
TEST(StartedChildren, InheritNoDescriptorAboveTheStandardStreams) {
    ScratchDir dir;
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(socket.valid());
    testing::write_file(dir / "held", "this run's");
    UniqueFd held(::open((dir / "held").c_str(), O_RDONLY));
    ASSERT_TRUE(held.valid());

    struct Case {
        const char* starter;
        std::function<void(const fs::path& program)> start;
        std::set<std::string> expected;
    };
    const fs::path kept_file = dir / "new-build";
    testing::write_file(kept_file, "a new build");
    UniqueFd kept(::open(kept_file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(kept.valid());
    const Case cases[] = {
        {"a program on trial",
         [](const fs::path& program) {
             auto trial = platform::try_program(program, {"--version"});
             ASSERT_TRUE(trial) << trial.error().chain();
             EXPECT_TRUE(trial->passed());
         },
         {}},
        {"a program run to its end",
         [&](const fs::path& program) {
             for (bool capture : {false, true}) {
                 auto exit = platform::run_process_and_wait(
                     {.program = program, .args = {}, .working_dir = dir.path(), .capture_error_output = capture});
                 ASSERT_TRUE(exit) << exit.error().chain();
                 EXPECT_TRUE(exit->success());
             }
         },
         {}},
        {"a detached program",
         [&](const fs::path& program) { ASSERT_TRUE(platform::start_detached_process(program, {}, dir.path())); },
         {}},
        {"a program tied to the run",
         [&](const fs::path& program) {
             auto tied = platform::start_tied_process(program, {}, dir.path());
             ASSERT_TRUE(tied) << tied.error().chain();
             testing::wait_until([&] { return fs::exists(dir / "listing"); });
         },
         {}},
        {"the delayed replacement",
         [&](const fs::path& program) {
             platform::ScopedReplacementShell shell(platform::ReplacementShell{program, 0});
             ASSERT_TRUE(platform::start_delayed_replacement(kept_file, dir / "target", kept.get()));
         },
         {"-> " + fs::canonical(kept_file).string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starter);
        const fs::path listing = dir / "listing";
        fs::remove(listing);
        const fs::path program = dir / "lister";
        write_script(program, "ls -l /proc/self/fd > '" + listing.string() + ".part' && mv '" + listing.string() +
                                  ".part' '" + listing.string() + "'\n");
        c.start(program);
        ASSERT_TRUE(testing::wait_until([&] { return fs::exists(listing); })) << "the program did not run";
        std::set<std::string> found;
        for (const auto& entry : inherited_descriptors(testing::read_file(listing)))
            found.insert(entry.substr(entry.find("-> ")));
        EXPECT_EQ(found, c.expected) << testing::read_file(listing);
    }
}

// A trial that ends by itself takes with it what it left running in its group.
TEST(ProgramTrial, ABackgroundProcessLeftByTheTrialIsEnded) {
    ScratchDir dir;
    const fs::path program = dir / "build";
    write_script(program, "sleep 300 &\necho $! > '" + (dir / "grandchild.pid").string() + "'\nexit 0\n");
    auto trial = platform::try_program(program, {"--version"});
    ASSERT_TRUE(trial) << trial.error().chain();
    EXPECT_TRUE(trial->passed());
    Leftovers leftovers;
    const pid_t grandchild = read_pid(dir / "grandchild.pid");
    ASSERT_GT(grandchild, 0);
    leftovers.add(grandchild);
    EXPECT_TRUE(leftovers.all_gone()) << "the background process outlived the trial";
}

// What a program on trial prints is read as it comes and its start kept;
// the trial ends with the program, also when something it left running
// outside its group still holds its output open.
TEST(ProgramTrial, KeepsTheStartOfWhatTheProgramPrints) {
    platform::ScopedProgramTrialTimeLimit long_limit(std::chrono::minutes(5));
    ScratchDir dir;
    const std::string pid_file = (dir / "holder.pid").string();
    struct Case {
        const char* what;
        std::string script;
        std::string output;
    };
    const Case cases[] = {
        {"a line", "printf 'tovik 1.0.0\\n'\n", "tovik 1.0.0\n"},
        {"nothing", "exit 0\n", ""},
        {"more than it keeps, in one go and in pieces",
         "head -c 70000 /dev/zero | tr '\\0' x\nfor i in 1 2 3; do head -c 3000 /dev/zero | tr '\\0' y; done\n",
         std::string(4096, 'x')},
        {"a line, and a process outside its group that holds the output",
         "printf 'tovik 1.0.0\\n'\nsetsid sh -c 'echo $$ > \"" + pid_file + ".part\"; mv \"" + pid_file + ".part\" \"" +
             pid_file + "\"; exec sleep 300' &\nwhile [ ! -e '" + pid_file + "' ]; do sleep 0.01; done\n",
         "tovik 1.0.0\n"},
    };
    Leftovers leftovers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path program = dir / "build";
        write_script(program, c.script);
        auto trial = platform::try_program(program, {"--version"});
        if (fs::exists(pid_file)) leftovers.add(read_pid(pid_file));
        ASSERT_TRUE(trial) << trial.error().chain();
        EXPECT_TRUE(trial->passed()) << "timed out: " << trial->timed_out;
        EXPECT_EQ(trial->output, c.output);
    }
}

// A run started with some of its standard streams closed (as a service
// manager or a script may start it) takes the lowest descriptors for its own
// files: what the program on trial prints reaches the trial all the same.
TEST(ProgramTrial, ReadsWhatTheProgramPrintsWhenTheRunHasStandardStreamsClosed) {
    ScratchDir dir;
    const fs::path program = dir / "build";
    write_script(program, "printf 'tovik 1.0.0\\n'\n");
    const std::vector<std::vector<int>> closings{{0}, {2}, {0, 2}, {0, 1, 2}};
    for (const auto& closed : closings) {
        std::string what;
        for (const int fd : closed) what += std::to_string(fd) + " ";
        SCOPED_TRACE("closed: " + what);
        const pid_t run = ::fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            for (const int fd : closed) ::close(fd);
            auto trial = platform::try_program(program, {"--version"});
            ::_exit(!trial ? 3 : !trial->passed() ? 4 : trial->output == "tovik 1.0.0\n" ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(run, &status, 0), run);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not run, 4: failed, 5: its output was lost";
    }
}

// A run ended by a signal during a trial ends the trial's group first (the
// program on trial and what it started) and then ends as the signal asks.
TEST(ProgramTrial, ASignalThatEndsTheRunEndsTheTrialFirst) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        ScratchDir dir;
        const fs::path program = dir / "build";
        write_script(program, "sleep 300 &\necho $! > '" + (dir / "grandchild.pid").string() + ".part'\nmv '" +
                                  (dir / "grandchild.pid").string() + ".part' '" + (dir / "grandchild.pid").string() +
                                  "'\necho $$ > '" + (dir / "program.pid").string() + ".part'\nmv '" +
                                  (dir / "program.pid").string() + ".part' '" + (dir / "program.pid").string() +
                                  "'\nwhile :; do sleep 1; done\n");
        const pid_t run = ::fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            // As a run started from a terminal: the signal's default is to end it.
            for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
            platform::ScopedProgramTrialTimeLimit long_limit(std::chrono::milliseconds(300000));
            auto trial = platform::try_program(program, {"--version"});
            ::_exit(trial ? 3 : 4);
        }
        Leftovers leftovers;
        const bool started =
            testing::wait_until([&] { return fs::exists(dir / "program.pid") && fs::exists(dir / "grandchild.pid"); });
        if (started) {
            leftovers.add(read_pid(dir / "program.pid"));
            leftovers.add(read_pid(dir / "grandchild.pid"));
        }
        ::kill(run, started ? signal : SIGKILL);
        int status = 0;
        const bool ended = testing::wait_until([&] { return ::waitpid(run, &status, WNOHANG) == run; });
        if (!ended) {
            ::kill(run, SIGKILL);
            ::waitpid(run, &status, 0);
        }
        ASSERT_TRUE(started) << "the trial did not start";
        ASSERT_TRUE(ended) << "the run did not end on the signal";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_TRUE(leftovers.all_gone()) << "the trial outlived the run";
    }
}

// A build on trial that starts a child, records its own id in `pid_file`
// and waits for the child.
void write_waiting_build(const fs::path& program, const fs::path& pid_file) {
    const std::string file = pid_file.string();
    write_script(program, "sleep 300 &\necho $$ > '" + file + ".part'\nmv '" + file + ".part' '" + file + "'\nwait\n");
}

// A waiting build in a scratch folder of its own.
struct WaitingBuild {
    WaitingBuild() { write_waiting_build(program, pid_file); }

    ScratchDir dir;
    const fs::path program = dir / "build";
    const fs::path pid_file = dir / "program.pid";
};

// Starts a run (a copy of this process) that tries `program` with a time
// limit longer than a test may take; `prepare` runs in it first.
pid_t start_trying_run(const fs::path& program, const std::function<void()>& prepare = {}) {
    const pid_t run = ::fork();
    if (run == 0) {
        if (prepare) prepare();
        platform::ScopedProgramTrialTimeLimit long_limit(std::chrono::minutes(10));
        auto trial = platform::try_program(program, {"--version"});
        ::_exit(trial ? 3 : 4);
    }
    return run;
}

// The name of process `pid` as the system shows it (what `killall` matches).
std::string name_of(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A run that dies during a trial in a way it cannot catch (SIGKILL) still
// takes the trial's whole group with it: the program on trial and the child
// it waits for. So it does when every process of the run's name is killed at
// once, as `killall -9` does: the group's guard does not go by that name.
TEST(ProgramTrial, ARunKilledOutrightTakesTheTrialsGroupWithIt) {
    for (const bool by_name : {false, true}) {
        SCOPED_TRACE(by_name ? "every process of the run's name killed" : "the run killed");
        const WaitingBuild build;
        const fs::path& pid_file = build.pid_file;
        const pid_t run = start_trying_run(build.program);
        ASSERT_GE(run, 0);
        const bool started = testing::wait_until([&] { return fs::exists(pid_file); });
        const pid_t group = started ? group_of(read_pid(pid_file)) : 0;
        std::vector<pid_t> killed{run};
        if (by_name && group > 0 && group != ::getpgrp() && name_of(group) == name_of(run)) killed.push_back(group);
        for (const pid_t pid : killed) ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(run, &status, 0);
        ASSERT_TRUE(started) << "the trial did not start";
        ASSERT_GT(group, 0);
        EXPECT_NE(group, ::getpgrp());
        const bool emptied = testing::wait_until([&] { return group_members(group).empty(); });
        if (!emptied) ::kill(-group, SIGKILL);
        EXPECT_TRUE(emptied) << "the trial's group outlived the run";
    }
}

// The guard of a trial's group ended on its own (killed by someone): the
// trial no longer runs guarded against this run's death, so it ends at once,
// with its group, as a failure, and does not run on to its time limit (nor
// until the program ends by itself).
TEST(ProgramTrial, ATrialWhoseGuardEndsEndsWithItsGroup) {
    ScratchDir dir;
    const fs::path program = dir / "build";
    const fs::path pid_file = dir / "program.pid";
    write_waiting_build(program, pid_file);
    // Longer than the test may take: only the guard's end can end this trial.
    platform::ScopedProgramTrialTimeLimit long_limit(std::chrono::minutes(10));
    std::optional<Result<platform::ProgramTrial>> trial;
    std::thread runner([&] { trial.emplace(platform::try_program(program, {"--version"})); });
    const bool started = testing::wait_until([&] { return fs::exists(pid_file); });
    const pid_t group = started ? group_of(read_pid(pid_file)) : 0;
    if (group > 0 && group != ::getpgrp()) ::kill(group, SIGKILL);  // the guard leads the group
    runner.join();
    ASSERT_TRUE(started) << "the trial did not start";
    ASSERT_GT(group, 0);
    ASSERT_NE(group, ::getpgrp());
    ASSERT_TRUE(trial);
    EXPECT_FALSE(*trial) << "timed out: " << (*trial)->timed_out;
    // The group was sent its end; its last members may take a moment to go.
    const bool emptied = testing::wait_until([&] { return group_members(group).empty(); });
    if (!emptied) ::kill(-group, SIGKILL);
    EXPECT_TRUE(emptied) << "the trial's group outlived its guard";
}

// Whether process `pid` sleeps in a read (its system call as /proc shows it
// to its tracer).
bool blocked_in_read(pid_t pid) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    if (!(call >> number) || number.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stol(number) == SYS_read;
}

// The program on trial starts only under a guard that is armed and goes by
// its own name. Here the guard is slow to get there: held from outside at its
// first step (the test traces the run, so the guard it forks is held before
// it runs). The run then waits for it; killed with every process of its name
// meanwhile, as `killall -9` does (the guard still has that name), it leaves
// no program of the trial behind, since none was started.
TEST(ProgramTrial, TheProgramStartsOnlyOnceItsGuardIsArmed) {
    const WaitingBuild build;
    const fs::path& pid_file = build.pid_file;
    const pid_t run = start_trying_run(build.program, [] {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(5);
        ::raise(SIGSTOP);
    });
    ASSERT_GE(run, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 5) GTEST_SKIP() << "this system does not let a test trace its child";
    ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
    ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, run, nullptr, PTRACE_O_TRACEFORK | PTRACE_O_EXITKILL), 0);
    ASSERT_EQ(::ptrace(PTRACE_CONT, run, nullptr, nullptr), 0);

    // The run goes on (its guard held) until it waits for the guard or,
    // were it not to wait, starts the program.
    pid_t guard = 0;
    bool run_ended = false;
    const bool reached = testing::wait_until([&] {
        int event = 0;
        while (!run_ended && ::waitpid(run, &event, WNOHANG | __WALL) == run) {
            if (!WIFSTOPPED(event)) {
                run_ended = true;
            } else if ((event >> 8) == (SIGTRAP | (PTRACE_EVENT_FORK << 8))) {
                unsigned long child = 0;
                ::ptrace(PTRACE_GETEVENTMSG, run, nullptr, &child);
                guard = static_cast<pid_t>(child);
                ::ptrace(PTRACE_CONT, run, nullptr, nullptr);
            } else {
                const int signal = WSTOPSIG(event);
                ::ptrace(PTRACE_CONT, run, nullptr, signal == SIGTRAP || signal == SIGSTOP ? 0 : signal);
            }
        }
        return run_ended || fs::exists(pid_file) || (guard > 0 && blocked_in_read(run));
    });
    const bool started = fs::exists(pid_file);
    const std::string run_name = name_of(run);
    ::kill(run, SIGKILL);
    if (guard > 0 && name_of(guard) == run_name) ::kill(guard, SIGKILL);
    ::waitpid(run, &status, __WALL);
    if (guard > 0) ::waitpid(guard, &status, __WALL);
    Leftovers leftovers;
    if (started) {
        leftovers.add(read_pid(pid_file));
        ::kill(-guard, SIGKILL);
    }
    ASSERT_TRUE(reached) << "the run neither waited for its guard nor started the program";
    ASSERT_FALSE(run_ended) << "the run ended before its guard was armed";
    ASSERT_GT(guard, 0);
    EXPECT_FALSE(started) << "the program started before its guard was armed";
}

}  // namespace
}  // namespace tovik
