// The program started by a parent that ignores SIGCHLD (which its children
// inherit): it still waits for the programs it starts, so the trial of a new
// build works and `self-update` replaces the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/runnable_build.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "support/tool_store.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
namespace tt = tovik::testing;

TEST(IgnoredChildSignalProgram, SelfUpdateReplacesTheProgram) {
    tt::ToolStore store;
    const tt::ToolBuild build{.version = "0.4.0", .bytes = tt::runnable_build_bytes("0.4.0")};
    store.publish(build);
    tt::ScratchDir dir;
    const fs::path program = dir / "tovik";
    fs::copy_file(TOVIK_BINARY, program);

    tt::ProcessOptions options;
    options.set_env = {{"TOVIK_PLATFORM", "linux"}, {"TMPDIR", dir.path().string()}};
    options.unset_env = {"OSTRAX_PLATFORM"};
    options.ignore_child_signal = true;
    const auto result = tt::run_process(program.string(), {"self-update"}, options);

    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("tovik 已更新到 v0.4.0（s3）: " + program.string() + "\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(tt::read_file(program), build.bytes);
}

}  // namespace
}  // namespace tovik
