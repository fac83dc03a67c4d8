#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "package_setup/companion.hpp"
#include "package_setup/companion_pid_file.hpp"
#include "setup_fixture.hpp"
#include "support/fixture_files.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_for.hpp"

using namespace tovik;
using namespace tovik::testing;
namespace fs = std::filesystem;

namespace {

class Companion : public ::testing::Test {
protected:
    std::uint32_t recorded_pid() const {
        auto pid = parse_companion_pid(read_file(companion_pid_file(app_.dir.path())));
        EXPECT_TRUE(pid);
        return pid.value_or(0);
    }
    void record(const std::string& text) const { write_file(companion_pid_file(app_.dir.path()), text); }
    bool record_exists() const { return fs::exists(companion_pid_file(app_.dir.path())); }

    // Where the test runs is not the application directory: the companion is
    // still found and started there.
    ScratchDir elsewhere_;
    ScopedCurrentDir inside_{elsewhere_.path()};
    CompanionApp app_;
    ScopedConsoleCapture console_;
};

}  // namespace

TEST(CompanionPidText, ParsesTheRecordedId) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
        {"123", 123},      {" 123\n", 123},   {"\t+5 ", 5},    {"007", 7},       {"4294967295", 4294967295u},
        {"0", 0},          {"", std::nullopt}, {"  ", std::nullopt}, {"-1", std::nullopt}, {"12a", std::nullopt},
        {"4294967296", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt}, {"1 2", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, pid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_companion_pid(text), pid);
    }
    EXPECT_EQ(format_companion_pid(4294967295u), "4294967295");
}

TEST_F(Companion, StartsWaitsRecordsAndStops) {
    write_file(app_.dir / "companion-port", std::to_string(app_.port));
    place_companion(app_.dir.path(), TOVIK_COMPANION_LISTENS);

    auto started = start_companion(app_.dir.path());
    ASSERT_TRUE(started);
    ASSERT_TRUE(started->started);
    const std::uint32_t pid = recorded_pid();
    EXPECT_EQ(started->started->pid(), pid);
    EXPECT_EQ(read_file(companion_pid_file(app_.dir.path())), std::to_string(pid));  // no line end
    EXPECT_EQ(console_.out(), "  启动: ./kelmond\n  kelmond 端口 " + std::to_string(app_.port) + " 已就绪\n  kelmond (PID: " +
                                  std::to_string(pid) + ") 已启动\n");
    EXPECT_EQ(read_file(app_.dir / "start-args"), "start\n");
    EXPECT_TRUE(companion_pid_alive(app_.dir.path()));

    console_.clear();
    ASSERT_TRUE(stop_companion(app_.dir.path(), std::move(*started)));
    EXPECT_EQ(console_.out(), "  kelmond.exe (PID: " + std::to_string(pid) + ") 已停止\n");
    EXPECT_FALSE(record_exists());
    EXPECT_TRUE(process_gone(pid));
}

// A start that finds the recorded companion running uses it again and
// leaves the record alone; its stop goes through the record.
TEST_F(Companion, ARunningCompanionIsUsedAgainAndStoppedThroughItsRecord) {
    ScopedCompanionSettings no_wait(quick_companion_settings(app_.port, std::chrono::milliseconds(0)));
    place_companion(app_.dir.path(), TOVIK_COMPANION_SILENT);
    auto earlier = start_companion(app_.dir.path());
    ASSERT_TRUE(earlier);
    const std::uint32_t pid = recorded_pid();

    console_.clear();
    auto reused = start_companion(app_.dir.path());
    ASSERT_TRUE(reused);
    EXPECT_FALSE(reused->started);
    EXPECT_EQ(console_.out(), "  kelmond 已在运行\n");
    EXPECT_EQ(recorded_pid(), pid);

    console_.clear();
    ASSERT_TRUE(stop_companion(app_.dir.path(), std::move(*reused)));
    EXPECT_EQ(console_.out(), "  kelmond.exe (PID: " + std::to_string(pid) + ") 已停止\n");
    EXPECT_FALSE(record_exists());
    // Ended through its record, the program goes as the system gets to it.
    EXPECT_TRUE(wait_until([&] { return processes_running(app_.dir / "kelmond").empty(); }));
}

TEST_F(Companion, StartsTheFirstProgramNameFound) {
    ScopedCompanionSettings no_wait(quick_companion_settings(app_.port, std::chrono::milliseconds(0)));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"kelmond.exe", "kelmond"}, "kelmond"},
        {{"kelmond.app"}, "kelmond.app"},
        {{"kelmond.arm", "kelmond.bin"}, "kelmond.bin"},
    };
    for (const auto& [names, started] : cases) {
        SCOPED_TRACE(started);
        ScratchDir dir;
        CompanionCleanup cleanup(dir.path());
        for (const auto& name : names) place_companion(dir.path(), TOVIK_COMPANION_EXITS, name);
        fs::create_directory(dir / "kelmond.exe.d");
        console_.clear();
        ASSERT_TRUE(start_companion(dir.path()));
        EXPECT_TRUE(console_.out().starts_with("  启动: ./" + started + "\n  警告: 等待 kelmond 端口 " +
                                               std::to_string(app_.port) + " 超时\n  " + started + " (PID: "))
            << console_.out();
        EXPECT_TRUE(companion_exists_in(dir.path()));
    }
}

TEST_F(Companion, StartWithoutProgramFails) {
    // Even a record of a live process does not stand in for the program file.
    record(std::to_string(::getpid()));
    fs::create_directory(app_.dir / "kelmond.exe");
    auto started = start_companion(app_.dir.path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().chain(),
              "未找到 kelmond（kelmond / kelmond.exe / kelmond.bin / kelmond.arm / kelmond.app）");
    EXPECT_EQ(console_.out(), "");
    EXPECT_EQ(read_file(companion_pid_file(app_.dir.path())), std::to_string(::getpid()));
    EXPECT_FALSE(companion_exists_in(app_.dir.path()));
}

TEST_F(Companion, ProgramThatCannotBeStartedFailsTheStart) {
    write_file(app_.dir / "kelmond", "not a program");
    fs::permissions(app_.dir / "kelmond", fs::perms(0644), fs::perm_options::replace);
    auto started = start_companion(app_.dir.path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().outermost(), "启动 kelmond 失败");
    EXPECT_GT(started.error().links().size(), 1u);  // the system's reason
    EXPECT_EQ(console_.out(), "  启动: ./kelmond\n");
    EXPECT_FALSE(record_exists());
}

TEST_F(Companion, ProgramThatNeverListensIsStartedAfterTheWait) {
    ScopedCompanionSettings short_wait(quick_companion_settings(app_.port, std::chrono::milliseconds(150)));
    place_companion(app_.dir.path(), TOVIK_COMPANION_SILENT);
    auto started = start_companion(app_.dir.path());
    ASSERT_TRUE(started);
    const std::uint32_t pid = recorded_pid();
    EXPECT_EQ(console_.out(), "  启动: ./kelmond\n  警告: 等待 kelmond 端口 " + std::to_string(app_.port) +
                                  " 超时\n  kelmond (PID: " + std::to_string(pid) + ") 已启动\n");
    ASSERT_TRUE(stop_companion(app_.dir.path(), std::move(*started)));
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(Companion, ProgramThatExitsAtOnceIsNotRunningAfterwards) {
    ScopedCompanionSettings short_wait(quick_companion_settings(app_.port, std::chrono::milliseconds(50)));
    place_companion(app_.dir.path(), TOVIK_COMPANION_EXITS);
    auto started = start_companion(app_.dir.path());
    ASSERT_TRUE(started);
    const std::uint32_t pid = recorded_pid();
    // Ended, it is not taken for running (its id stays its own until the stop).
    ASSERT_TRUE(started->started);
    EXPECT_TRUE(wait_until([&] { return started->started->has_ended(); }));
    EXPECT_TRUE(processes_running(app_.dir / "kelmond").empty());
    EXPECT_FALSE(companion_pid_alive(app_.dir.path()));
    EXPECT_FALSE(record_exists());
    console_.clear();
    ASSERT_TRUE(stop_companion(app_.dir.path(), std::move(*started)));
    EXPECT_EQ(console_.out(), "  kelmond.exe 未运行\n");
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(Companion, RecordThatNamesNoCompanionIsRemoved) {
    place_companion(app_.dir.path(), TOVIK_COMPANION_EXITS);
    // This test's own process runs, but it is not the companion program.
    const std::vector<std::string> records{"",           "  ",         "-1",
                                           "12a",        "4294967296", "4000000000",
                                           "2147483648", std::to_string(::getpid())};
    for (const auto& text : records) {
        SCOPED_TRACE(text);
        record(text);
        EXPECT_FALSE(companion_pid_alive(app_.dir.path()));
        EXPECT_FALSE(record_exists());

        record(text);
        console_.clear();
        ASSERT_TRUE(stop_companion(app_.dir.path()));
        EXPECT_EQ(console_.out(), "  kelmond.exe 未运行\n");
        EXPECT_FALSE(record_exists());
    }
    EXPECT_FALSE(companion_pid_alive(app_.dir.path()));  // no record at all
    ASSERT_TRUE(stop_companion(app_.dir.path()));
}

TEST_F(Companion, OnlyTheCompanionOfThisDirectoryCounts) {
    ScopedCompanionSettings no_wait(quick_companion_settings(app_.port, std::chrono::milliseconds(0)));
    place_companion(app_.dir.path(), TOVIK_COMPANION_SILENT);
    auto started = start_companion(app_.dir.path());
    ASSERT_TRUE(started);
    const std::uint32_t pid = recorded_pid();

    // Another application directory with a record of this process: it runs a
    // kelmond, but not that directory's one, so it is left alone.
    ScratchDir other;
    place_companion(other.path(), TOVIK_COMPANION_SILENT);
    write_file(companion_pid_file(other.path()), std::to_string(pid));
    EXPECT_FALSE(companion_pid_alive(other.path()));
    write_file(companion_pid_file(other.path()), std::to_string(pid));
    console_.clear();
    ASSERT_TRUE(stop_companion(other.path()));
    EXPECT_EQ(console_.out(), "  kelmond.exe 未运行\n");
    EXPECT_TRUE(platform::process_executable(pid));
    EXPECT_TRUE(companion_pid_alive(app_.dir.path()));

    // A program file replaced by an update still names the running companion.
    const fs::path replacement = app_.dir / "kelmond.new";
    fs::copy_file(TOVIK_COMPANION_SILENT, replacement);
    fs::rename(replacement, app_.dir / "kelmond");
    EXPECT_TRUE(companion_pid_alive(app_.dir.path()));
    console_.clear();
    ASSERT_TRUE(stop_companion(app_.dir.path(), std::move(*started)));
    EXPECT_EQ(console_.out(), "  kelmond.exe (PID: " + std::to_string(pid) + ") 已停止\n");
    EXPECT_TRUE(process_gone(pid));
}

// A kill that fails fails the stop and keeps the record; the program a run
// started is killed all the same as the run lets it go.
TEST_F(Companion, FailedKillKeepsTheRecord) {
    auto settings = quick_companion_settings(app_.port, std::chrono::milliseconds(0));
    settings.end_process = [](std::uint32_t) -> Result<void> { return fail("拒绝访问。"); };
    ScopedCompanionSettings refusing(settings);
    place_companion(app_.dir.path(), TOVIK_COMPANION_SILENT);
    auto started = start_companion(app_.dir.path());
    ASSERT_TRUE(started);
    const std::uint32_t pid = recorded_pid();
    for (const bool through_the_record : {true, false}) {
        SCOPED_TRACE(through_the_record ? "through the record" : "of the program started");
        console_.clear();
        auto stopped = through_the_record ? stop_companion(app_.dir.path())
                                          : stop_companion(app_.dir.path(), std::move(*started));
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().chain(), "停止 kelmond.exe 失败: 拒绝访问。");
        EXPECT_EQ(console_.out(), "");
        EXPECT_EQ(recorded_pid(), pid);
    }
    EXPECT_TRUE(process_gone(pid));
}

// A start given up while it waits for the port ends the program it started
// and records nothing, whether nothing listens on the port or a listener
// that never answers holds it (each attempt then lasts its whole connect
// time); the wait is far longer than the test. Given up before, it starts
// nothing; a program it cannot end is recorded for the next stop.
TEST_F(Companion, AStartGivenUpEndsTheProgramItStarted) {
    ScopedCompanionSettings long_wait(quick_companion_settings(app_.port, std::chrono::seconds(30)));
    place_companion(app_.dir.path(), TOVIK_COMPANION_SILENT);
    const fs::path started_mark = app_.dir / "start-args";
    // Starts the companion and gives the start up once the program runs.
    auto give_up_while_waiting = [&] {
        fs::remove(started_mark);
        console_.clear();
        CancellationToken cancel;
        std::thread giving_up([&] {
            if (wait_until([&] { return fs::exists(started_mark); })) cancel.cancel();
        });
        auto started = start_companion(app_.dir.path(), cancel);
        cancel.cancel();
        giving_up.join();
        return started;
    };
    auto stopped_pid = [&]() -> std::uint32_t {
        const std::string out = console_.out();
        const std::string before = "  kelmond.exe (PID: ";
        const auto at = out.find(before);
        return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(out.substr(at + before.size())));
    };

    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "a listener that never answers holds the port" : "nothing listens on the port");
        std::optional<PortHeldWithoutAnswer> port;
        if (held) {
            port.emplace(app_.port);
            ASSERT_TRUE(port->held());
        }
        auto started = give_up_while_waiting();
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().has_tag(tags::cancelled));
        EXPECT_EQ(started.error().chain(), "启动 kelmond 已取消");
        const std::uint32_t pid = stopped_pid();
        EXPECT_EQ(console_.out(), "  启动: ./kelmond\n  kelmond.exe (PID: " + std::to_string(pid) + ") 已停止\n");
        EXPECT_TRUE(process_gone(pid));
        EXPECT_FALSE(record_exists());
    }

    fs::remove(started_mark);
    console_.clear();
    CancellationToken given_up;
    given_up.cancel();
    auto not_started = start_companion(app_.dir.path(), given_up);
    ASSERT_FALSE(not_started);
    EXPECT_TRUE(not_started.error().has_tag(tags::cancelled));
    EXPECT_EQ(console_.out(), "");
    EXPECT_FALSE(fs::exists(started_mark));

    auto refusing = quick_companion_settings(app_.port, std::chrono::seconds(30));
    refusing.end_process = [](std::uint32_t) -> Result<void> { return fail("拒绝访问。"); };
    ScopedCompanionSettings cannot_end(refusing);
    ASSERT_FALSE(give_up_while_waiting());
    EXPECT_EQ(console_.err(), "  关闭 kelmond.exe 失败: 停止 kelmond.exe 失败: 拒绝访问。\n");
    EXPECT_TRUE(processes_running(app_.dir / "kelmond").empty());
    EXPECT_FALSE(record_exists());
}

// A folder at the record's name (empty, or holding a file): the started
// program's id cannot be recorded, so the start fails and ends the program
// it started, and the folder stays as it was.
TEST_F(Companion, AStartThatCannotRecordTheIdEndsTheProgramItStarted) {
    ScopedCompanionSettings no_wait(quick_companion_settings(app_.port, std::chrono::milliseconds(0)));
    place_companion(app_.dir.path(), TOVIK_COMPANION_SILENT);
    const fs::path record = companion_pid_file(app_.dir.path());
    for (const bool holding_a_file : {false, true}) {
        SCOPED_TRACE(holding_a_file ? "a folder holding a file" : "an empty folder");
        fs::create_directory(record);
        if (holding_a_file) write_file(record / "notes", "the user's");
        console_.clear();
        auto started = start_companion(app_.dir.path());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().detail("os_error"), EISDIR) << started.error().chain();
        const std::string out = console_.out();
        EXPECT_TRUE(out.starts_with("  启动: ./kelmond\n  警告: 等待 kelmond 端口 " + std::to_string(app_.port) +
                                    " 超时\n  kelmond.exe (PID: "))
            << out;
        EXPECT_TRUE(out.ends_with(") 已停止\n")) << out;
        EXPECT_TRUE(processes_running(app_.dir / "kelmond").empty());
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(record)));
        if (holding_a_file) {
            EXPECT_EQ(read_file(record / "notes"), "the user's");
        }
        fs::remove_all(record);
    }
}

// A companion that runs through an interpreter, or becomes another program,
// is no longer seen as its program file; the process a run started is still
// the companion, and its stop (or a failed start) ends it as a stop does.
TEST_F(Companion, TheProcessARunStartedIsStoppedWhateverItNowRuns) {
    ScopedCompanionSettings no_wait(quick_companion_settings(app_.port, std::chrono::milliseconds(0)));
    const fs::path program = app_.dir / "kelmond";
    write_file(program, "#!/bin/sh\nexec sleep 300\n");
    fs::permissions(program, fs::perms::owner_all);
    const fs::path record = companion_pid_file(app_.dir.path());
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "stopped after the run" : "a start that cannot record the id");
        if (!recorded) fs::create_directory(record);
        console_.clear();
        auto started = start_companion(app_.dir.path());
        ASSERT_EQ(started.has_value(), recorded);
        const std::string out = console_.out();
        const auto at = out.find("(PID: ");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string pid = out.substr(at + 6, out.find(')', at) - at - 6);
        app_.cleanup.also(static_cast<std::uint32_t>(std::stoul(pid)));
        if (recorded) {
            console_.clear();
            ASSERT_TRUE(stop_companion(app_.dir.path(), std::move(*started)));
            EXPECT_EQ(console_.out(), "  kelmond.exe (PID: " + pid + ") 已停止\n");
        } else {
            EXPECT_TRUE(out.ends_with("  kelmond.exe (PID: " + pid + ") 已停止\n")) << out;
        }
        EXPECT_TRUE(process_gone(static_cast<std::uint32_t>(std::stoul(pid))));
        fs::remove_all(record);
    }
}

// A run that dies while the companion it started runs, however it dies (a
// Ctrl-C, or a kill that cannot be caught), takes the companion with it.
// Only the run is signalled here, not its process group as at a terminal.
TEST_F(Companion, ACompanionEndsWithTheRunThatStartedIt) {
    ScopedCompanionSettings no_wait(quick_companion_settings(app_.port, std::chrono::milliseconds(0)));
    place_companion(app_.dir.path(), TOVIK_COMPANION_SILENT);
    const fs::path program = app_.dir / "kelmond";
    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(::strsignal(signal));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t run = ::fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            ::signal(SIGINT, SIG_DFL);  // as a run started from a terminal
            ::close(ready[0]);
            auto started = start_companion(app_.dir.path());
            const char told = started && started->started ? 1 : 0;
            [[maybe_unused]] auto written = ::write(ready[1], &told, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char told = 0;
        const bool started = ::read(ready[0], &told, 1) == 1 && told == 1;
        ::close(ready[0]);
        const auto running = processes_running(program);
        for (const auto pid : running) app_.cleanup.also(pid);
        ::kill(run, started ? signal : SIGKILL);
        int status = 0;
        ::waitpid(run, &status, 0);
        ASSERT_TRUE(started);
        EXPECT_EQ(running.size(), 1u);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(wait_until([&] { return processes_running(program).empty(); })) << "the companion outlived its run";
    }
}

TEST_F(Companion, ProgramNamesCountOnlyAsRegularFiles) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"folder", false}, {"dangling", false}, {"link", true}, {"file", true}};
    for (const auto& [kind, expected] : cases) {
        SCOPED_TRACE(kind);
        ScratchDir dir;
        if (kind == "folder") fs::create_directory(dir / "kelmond.exe");
        if (kind == "dangling") fs::create_symlink(dir / "nowhere", dir / "kelmond");
        if (kind == "link") fs::create_symlink(place_companion(app_.dir.path(), TOVIK_COMPANION_EXITS), dir / "kelmond.bin");
        if (kind == "file") write_file(dir / "kelmond.arm", "");
        EXPECT_EQ(companion_exists_in(dir.path()), expected);
    }
}
