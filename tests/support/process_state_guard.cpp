// Every test leaves the process as it found it: the environment, the current
// directory, the file-creation mask, the signal dispositions, the startup-mode
// flag and GoogleTest's own flags. The suite runs both one test per process
// and all tests in one process; a test that changes any of these and does not
// put it back is reported as failed here, by name, instead of breaking the
// tests that happen to run after it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "fetch/startup_mode.hpp"

extern char** environ;

namespace tovik::testing {
namespace {

constexpr int watched_signals[] = {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGXFSZ, SIGALRM, SIGHUP};

struct ProcessState {
    std::vector<std::string> environment;
    std::string current_dir;
    mode_t umask_bits = 0;
    std::vector<std::string> signal_handlers;
    bool startup_mode = false;
    std::string death_test_style;

    static ProcessState capture() {
        ProcessState state;
        for (char** entry = environ; entry && *entry; ++entry) state.environment.emplace_back(*entry);
        std::sort(state.environment.begin(), state.environment.end());
        std::error_code ec;
        state.current_dir = std::filesystem::current_path(ec).string();
        if (ec) state.current_dir = "(unreadable: " + ec.message() + ")";
        state.umask_bits = ::umask(0);
        ::umask(state.umask_bits);
        for (int sig : watched_signals) {
            struct sigaction action{};
            ::sigaction(sig, nullptr, &action);
            const bool info = (action.sa_flags & SA_SIGINFO) != 0;
            const void* handler = info ? reinterpret_cast<void*>(action.sa_sigaction)
                                       : reinterpret_cast<void*>(action.sa_handler);
            state.signal_handlers.push_back(std::string(::sigabbrev_np(sig)) + "=" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(handler)));
        }
        std::sort(state.signal_handlers.begin(), state.signal_handlers.end());
        state.startup_mode = tovik::startup_mode();
        state.death_test_style = GTEST_FLAG_GET(death_test_style);
        return state;
    }
};

std::vector<std::string> only_in(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

class ProcessStateGuard : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { before_ = ProcessState::capture(); }

    void OnTestEnd(const ::testing::TestInfo&) override {
        const ProcessState after = ProcessState::capture();
        for (const auto& entry : only_in(after.environment, before_.environment))
            ADD_FAILURE() << "the test left the environment changed: " << entry << " was not there before";
        for (const auto& entry : only_in(before_.environment, after.environment))
            ADD_FAILURE() << "the test left the environment changed: " << entry << " is gone";
        EXPECT_EQ(after.current_dir, before_.current_dir) << "the test left the current directory changed";
        EXPECT_EQ(after.umask_bits, before_.umask_bits) << "the test left the file-creation mask changed";
        for (const auto& entry : only_in(after.signal_handlers, before_.signal_handlers))
            ADD_FAILURE() << "the test left a signal disposition changed (signal=handler): " << entry;
        EXPECT_EQ(after.startup_mode, before_.startup_mode) << "the test set the startup-mode flag";
        EXPECT_EQ(after.death_test_style, before_.death_test_style) << "the test left --gtest_death_test_style changed";
    }

    ProcessState before_;
};

// Registered before main runs the tests (the test binary uses GoogleTest's own main).
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateGuard);
    return true;
}();

}  // namespace
}  // namespace tovik::testing
