#include "install/app_launch.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/path_display.hpp"

extern char** environ;

namespace tovik {

namespace {

// Owns the spawn attributes and file actions for the length of one start.
class SpawnSetup {
public:
    SpawnSetup() {
        attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
        actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSetup() {
        if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
        if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // A session of its own, an empty signal mask and default signal actions,
    // whatever the tool's threads have blocked or ignored; `dir` as working
    // directory. Returns an errno value, 0 on success.
    int prepare(const std::filesystem::path& dir) {
        if (!attr_ok_ || !actions_ok_) return ENOMEM;
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        ::sigdelset(&all, SIGKILL);
        ::sigdelset(&all, SIGSTOP);
        if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
        if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
        if (int rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                             POSIX_SPAWN_SETSIGDEF))
            return rc;
        if (!dir.empty()) {
            if (int rc = ::posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str())) return rc;
        }
        return 0;
    }

    int spawn(pid_t& pid, const std::string& program) {
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        return ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv, environ);
    }

private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool attr_ok_ = false;
    bool actions_ok_ = false;
};

// Waits for the started program on a thread of its own so that it leaves no
// zombie behind. When no thread can be had, the program is reaped with the
// tool's exit instead.
void reap_when_done(pid_t pid) {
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

Result<void> launch_executable(const std::filesystem::path& program) {
    const std::string& native = program.native();
    struct stat info {};
    // A path with a NUL byte cannot name a file: the system would see a shorter one.
    if (native.find('\0') != std::string::npos || ::stat(native.c_str(), &info) != 0) {
        return fail(format_text("应用不存在: {}", display_path(program)));
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(program, ec);
    if (ec) absolute = program;
    auto start_failed = [&](int errnum) {
        return fail(Error::from_errno(errnum).context(format_text("启动应用失败: {}", display_path(program))));
    };
    SpawnSetup setup;
    if (int rc = setup.prepare(absolute.parent_path())) return start_failed(rc);
    pid_t pid = 0;
    if (int rc = setup.spawn(pid, absolute.native())) return start_failed(rc);
    reap_when_done(pid);
    return {};
}

std::string exe_file_name(std::string_view name) {
    if (to_lower_unicode(name).ends_with(".exe")) return std::string(name);
    return format_text("{}.exe", name);
}

Result<void> validate_app_name(std::string_view name) {
    const std::string trimmed = trim_unicode(name);
    if (trimmed.empty()) return fail("应用名不能为空");
    if (trimmed.find('/') != std::string::npos || trimmed.find('\\') != std::string::npos ||
        trimmed.find("..") != std::string::npos) {
        return fail(format_text("非法应用名: {}", trimmed));
    }
    return {};
}

}  // namespace tovik
