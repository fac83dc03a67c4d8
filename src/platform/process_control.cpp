#include "platform/process_control.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/text_format.hpp"
#include "platform/spawn_file_actions.hpp"

extern char** environ;

namespace tovik::platform {

namespace {

constexpr std::string_view deleted_suffix = " (deleted)";

bool names_one_process(std::uint32_t pid) { return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

// Waits for the child on a thread of its own, so that its end is collected
// whenever it comes. Without a thread the child is collected by the system
// once the tool has ended.
void reap_when_ended(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace

Result<std::uint32_t> start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& working_dir) {
    SpawnFileActions actions;
    if (int err = ::posix_spawn_file_actions_addchdir_np(actions.get(), working_dir.c_str()); err != 0) {
        return fail(Error::from_errno(err));
    }
    std::vector<char*> argv;
    std::string program_text = program.string();
    argv.push_back(program_text.data());
    std::vector<std::string> arg_copies(args);
    for (auto& arg : arg_copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int err = actions.spawn(&pid, program.c_str(), nullptr, argv.data(), environ); err != 0) {
        return fail(Error::from_errno(err));
    }
    reap_when_ended(pid);
    return static_cast<std::uint32_t>(pid);
}

std::optional<std::filesystem::path> process_executable(std::uint32_t pid) {
    if (!names_one_process(pid)) return std::nullopt;
    std::error_code ec;
    auto target = std::filesystem::read_symlink(format_text("/proc/{}/exe", pid), ec);
    if (ec) return std::nullopt;
    std::string text = target.string();
    if (text.ends_with(deleted_suffix)) text.resize(text.size() - deleted_suffix.size());
    return std::filesystem::path(text);
}

bool process_is_running(std::uint32_t pid) {
    if (!names_one_process(pid)) return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

Result<void> force_kill_process(std::uint32_t pid) {
    if (!names_one_process(pid)) return fail(Error::from_errno(ESRCH));
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return fail(Error::from_errno(errno));
    return {};
}

}  // namespace tovik::platform
