// For the setup tests: settings that keep the companion's waits short, and
// the clean-up of stand-ins a test leaves running.
#pragma once

#include <signal.h>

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
#include "support/fixture_programs.hpp"
#include "support/scratch_dir.hpp"

namespace tovik::testing {

// Waits no longer than the test needs: no settle pause and a short wait.
inline CompanionSettings quick_companion_settings(std::uint16_t port,
                                                  std::chrono::milliseconds ready_wait = std::chrono::seconds(10)) {
    return CompanionSettings{.port = port,
                             .settle_pause = std::chrono::milliseconds(0),
                             .ready_wait = ready_wait,
                             .connect_timeout = std::chrono::milliseconds(200),
                             .retry_pause = std::chrono::milliseconds(10)};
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

// An application folder for the companion's tests, with its own free port
// and short waits; a stand-in left running there is ended with it.
struct CompanionApp {
    ScratchDir dir;
    CompanionCleanup cleanup{dir.path()};
    std::uint16_t port = unused_loopback_port();
    ScopedCompanionSettings settings{quick_companion_settings(port)};
};

}  // namespace tovik::testing
