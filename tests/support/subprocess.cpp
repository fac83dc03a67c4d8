/*
 * Runs a program with a chosen environment, directory and stdin text, and collects its stdout,
 * stderr and exit code. The parent prepares the pipes, argv and envp before forking, then reads
 * both outputs until they close and only then reaps the child.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tovik::testing {

namespace {
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}
}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // Close-on-exec keeps the extra pipe ends out of the program; a leftover write end of in_pipe
    // would keep its stdin from ever ending. The dup2 copies on 0, 1 and 2 do not carry the flag.
    check(pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0 && pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Removal comes first, so a name in both options ends up set.
    for (const auto& k : options.unset_env) env.erase(k);
    for (const auto& [k, v] : options.set_env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers refer into env_strings, which must not change from here until execve.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(127);
        // An ignored signal stays ignored across execve, so the program starts with it that way.
        if (options.ignore_child_signal) ::signal(SIGCHLD, SIG_IGN);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or the reads below would never see end of
    // file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!options.stdin_text.empty()) {
        ssize_t n = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
        (void)n;
    }
    close(in_pipe[1]);

    ProcessResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buf[65536];
    // Both pipes are served together, so a child that fills one while the other is quiet does not
    // block.
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is reported as a shell does: SIGKILL, 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProcessResult run_tovik(const std::vector<std::string>& args, const ProcessOptions& options) {
    return run_process(TOVIK_BINARY, args, options);
}

}  // namespace tovik::testing
