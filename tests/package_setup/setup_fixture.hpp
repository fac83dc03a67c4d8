// Application folders for the setup tests: the fixture library placed under
// `libary` by any name, stand-ins for the companion program, and settings
// that keep the companion's waits short.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "package_setup/companion.hpp"
#include "package_setup/companion_pid_file.hpp"
#include "platform/process_control.hpp"
#include "support/scratch_dir.hpp"

namespace tovik::testing {

// Copies the fixture library to `app_dir`/libary/`name`.dll.
inline std::filesystem::path place_setup_library(const std::filesystem::path& app_dir, std::string_view name) {
    std::filesystem::create_directories(app_dir / "libary");
    const auto target = app_dir / "libary" / (std::string(name) + ".dll");
    std::filesystem::copy_file(TOVIK_SETUP_FIXTURE_LIBRARY, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

// Copies a companion stand-in (TOVIK_COMPANION_LISTENS, _SILENT or _EXITS)
// to `dir`/`name`.
inline std::filesystem::path place_companion(const std::filesystem::path& dir, const char* program,
                                             std::string_view name = "kelmond") {
    const auto target = dir / name;
    std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
}

// A loopback port that nothing listens on at the moment of asking.
inline std::uint16_t unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Waits no longer than the test needs: no settle pause and a short wait.
inline CompanionSettings quick_companion_settings(std::uint16_t port,
                                                  std::chrono::milliseconds ready_wait = std::chrono::seconds(10)) {
    return CompanionSettings{.port = port,
                             .settle_pause = std::chrono::milliseconds(0),
                             .ready_wait = ready_wait,
                             .connect_timeout = std::chrono::milliseconds(200),
                             .retry_pause = std::chrono::milliseconds(10)};
}

// True once process `pid` has gone (and was reaped), within a few seconds.
inline bool process_gone(std::uint32_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Ends, at the end of a test, a stand-in that a failed or deliberately
// unfinished test left running in `app_dir`.
class CompanionCleanup {
public:
    explicit CompanionCleanup(std::filesystem::path app_dir) : app_dir_(std::move(app_dir)) {}
    ~CompanionCleanup() {
        if (auto pid = parse_companion_pid(read_file(companion_pid_file(app_dir_)))) end(*pid);
        for (auto pid : extra_) end(pid);
    }
    CompanionCleanup(const CompanionCleanup&) = delete;
    CompanionCleanup& operator=(const CompanionCleanup&) = delete;
    void also(std::uint32_t pid) { extra_.push_back(pid); }

private:
    void end(std::uint32_t pid) const {
        const auto executable = platform::process_executable(pid);
        std::error_code ec;
        const auto dir = std::filesystem::canonical(app_dir_, ec);
        if (!ec && executable && executable->parent_path() == dir) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    std::filesystem::path app_dir_;
    std::vector<std::uint32_t> extra_;
};

}  // namespace tovik::testing
