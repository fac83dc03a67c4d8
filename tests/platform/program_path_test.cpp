/*
 * Checks that a scoped override changes what both lookups answer, and that leaving the scope
 * brings back the path read beforehand, whatever this test binary's own path is.
 */
#include <gtest/gtest.h>

#include "platform/program_path.hpp"

namespace tovik {
namespace {

TEST(ProgramPath, OverrideAnswersUntilTheScopeEnds) {
    const auto real = platform::running_program_path();
    ASSERT_TRUE(real);
    {
        platform::ScopedRunningProgram copy("/tmp/somewhere/tovik");
        EXPECT_EQ(platform::locate_running_program().value(), "/tmp/somewhere/tovik");
        EXPECT_EQ(platform::running_program_path(), std::filesystem::path("/tmp/somewhere/tovik"));
    }
    EXPECT_EQ(platform::running_program_path(), real);
}

}  // namespace
}  // namespace tovik
