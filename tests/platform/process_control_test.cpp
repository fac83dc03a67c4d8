/*
 * Exercises process control with real processes, then the loopback port probe and the library
 * loader. Companion programs are placed in a scratch folder and leave their arguments in a file
 * there, which shows what they were started with. Failures are checked by the system error number
 * they carry.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/posix_file.hpp"
#include "support/fixture_programs.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/process_control.hpp"
#include "platform/tcp_probe.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_for.hpp"

using namespace tovik;
using tovik::testing::ScratchDir;
namespace fs = std::filesystem;

// As a signed 32-bit id, 2147483648 is the lowest negative number and 4294967295 is -1, which
// kill(2) takes as every process the caller may signal. If the check were lost, this test could
// end its own process group and more.
TEST(ProcessControl, ForcedKillRefusesIdsThatNameNoSingleProcess) {
    // kill(2) reads 0 and negative ids as whole process groups.
    for (std::uint32_t pid : {0u, 2147483648u, 4294967295u}) {
        SCOPED_TRACE(pid);
        auto killed = platform::force_kill_process(pid);
        ASSERT_FALSE(killed);
        EXPECT_EQ(killed.error().detail("os_error"), ESRCH);
    }
}

TEST(ProcessControl, TellsWhichProgramAProcessRuns) {
    EXPECT_EQ(platform::process_executable(static_cast<std::uint32_t>(::getpid())), fs::canonical("/proc/self/exe"));
    for (std::uint32_t pid : {0u, 2147483648u, 4294967295u}) EXPECT_FALSE(platform::process_executable(pid));
}

TEST(ProcessControl, StartedProgramRunsInItsDirectoryAndIsReapedWhenItEnds) {
    ScratchDir dir;
    const fs::path program = tovik::testing::place_companion(dir.path(), TOVIK_COMPANION_EXITS);
    auto pid = platform::start_detached_process(program, {"start", "two words"}, dir.path());
    ASSERT_TRUE(pid) << pid.error().chain();
    // An ended child keeps its id until it is waited for. The test never does that, so the
    // platform code has to see to it.
    EXPECT_TRUE(tovik::testing::process_gone(*pid));
    // One argument per line: "two words" arrived as a single argument.
    EXPECT_EQ(tovik::testing::read_file(dir / "start-args"), "start\ntwo words\n");

    auto missing = platform::start_detached_process(dir / "absent", {}, dir.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().detail("os_error"), ENOENT);
}

// A program tied to the run: started as a detached one is, ended when it is
// let go, and ended by the system once the thread that started it has ended.
TEST(ProcessControl, ATiedProgramEndsWhenLetGoOrWhenItsThreadEnds) {
    ScratchDir dir;
    const fs::path program = tovik::testing::place_companion(dir.path(), TOVIK_COMPANION_SILENT);
    {
        auto tied = platform::start_tied_process(program, {"start", "two words"}, dir.path());
        ASSERT_TRUE(tied) << tied.error().chain();
        // The file shows that the program itself is running; looking for it by path straight after
        // the start could be too early.
        EXPECT_TRUE(tovik::testing::wait_until([&] { return fs::exists(dir / "start-args"); }));
        EXPECT_EQ(tovik::testing::processes_running(program), std::vector<std::uint32_t>{tied->pid()});
    }
    // Checked without waiting: the end of the block destroyed the handle, and the process must be
    // gone by the time that returns.
    EXPECT_TRUE(tovik::testing::processes_running(program).empty());
    EXPECT_EQ(tovik::testing::read_file(dir / "start-args"), "start\ntwo words\n");

    // The handle is moved out of the thread and outlives it, so what ends the program here is the
    // end of the thread and not the handle's destructor.
    std::optional<platform::TiedProcess> kept;
    std::thread([&] {
        auto tied = platform::start_tied_process(program, {}, dir.path());
        if (tied) kept.emplace(std::move(*tied));
    }).join();
    ASSERT_TRUE(kept);
    // Needs polling, unlike the check above, because join() does not wait for the program to end.
    EXPECT_TRUE(tovik::testing::wait_until([&] { return tovik::testing::processes_running(program).empty(); }));
    // Letting go of a program that has already ended must work too.
    kept.reset();

    auto missing = platform::start_tied_process(dir / "absent", {}, dir.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().detail("os_error"), ENOENT);
    // The program exists this time; the missing working folder alone makes the start fail, and the
    // caller is told so.
    auto no_folder = platform::start_tied_process(program, {}, dir / "absent");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().detail("os_error"), ENOENT);
}

TEST(TcpProbe, AcceptsOnlyAListeningPort) {
    UniqueFd server(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one, and getsockname reads it back for
    // the probe. A fixed port could clash with another program.
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server.get(), 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(server.get(), reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);

    // The system completes connections to a listening socket by itself, so no accept call is
    // needed.
    EXPECT_TRUE(platform::loopback_port_accepts(port, std::chrono::milliseconds(500)));
    // Assigning an empty UniqueFd closes the listener, so the same port must now refuse.
    server = UniqueFd();
    EXPECT_FALSE(platform::loopback_port_accepts(port, std::chrono::milliseconds(500)));
}

TEST(DynamicLibrary, LoadsFindsAndReportsTheLoadersText) {
    auto library = platform::DynamicLibrary::load(TOVIK_SETUP_FIXTURE_LIBRARY);
    ASSERT_TRUE(library) << library.error().chain();
    EXPECT_NE(library->find_function("mirror"), nullptr);
    EXPECT_EQ(library->find_function("no_such_function"), nullptr);

    ScratchDir dir;
    tovik::testing::write_file(dir / "text.dll", "not a library");
    auto broken = platform::DynamicLibrary::load(dir / "text.dll");
    ASSERT_FALSE(broken);
    // The error has to name the file that could not be loaded.
    EXPECT_NE(broken.error().chain().find("text.dll"), std::string::npos);
}
