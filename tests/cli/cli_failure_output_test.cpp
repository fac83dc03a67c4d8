// How a failed run operation reaches the user: its message, one line break,
// its code; nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <system_error>

#include "cli/cli.hpp"
#include "base/console.hpp"

using namespace tovik;

namespace {
CommandTable failing_with(TovikError e) {
    CommandTable t;
    auto fail_fn = [e](auto) -> CommandResult { return std::unexpected(e); };
    t.install = fail_fn;
    t.update = fail_fn;
    t.self_update = fail_fn;
    t.publish = fail_fn;
    t.check = fail_fn;
    t.test = fail_fn;
    t.init = fail_fn;
    t.config = fail_fn;
    t.setup = fail_fn;
    return t;
}
}  // namespace

TEST(CliFailureOutput, MessageAndCodeOnly) {
    struct Case {
        TovikError error;
        std::string expected_err;
    };
    const Case cases[] = {
        {{4, "有可用更新"}, "有可用更新\n"},
        {{1, "第一行\n第二行"}, "第一行\n第二行\n"},
        {{3, ""}, "\n"},
    };
    for (const auto& c : cases) {
        ScopedConsoleCapture capture;
        EXPECT_EQ(run_program({"tovik", "update", "--check"}, failing_with(c.error)), c.error.code);
        EXPECT_EQ(capture.err(), c.expected_err);
        EXPECT_EQ(capture.out(), "");
    }
}

// An exception that escapes a command is its failure: its text on standard
// error and exit 1, after unwinding has run the clean-up of what it held.
TEST(CliFailureOutput, AnEscapingExceptionIsAFailureAfterItsCleanUp) {
    struct Case {
        std::function<void()> thrower;
        std::string expected_err;
    };
    const Case cases[] = {
        {[] { throw std::filesystem::filesystem_error("temp_directory_path", std::make_error_code(std::errc::no_such_file_or_directory)); },
         "filesystem error: temp_directory_path: No such file or directory\n"},
        {[] { throw std::bad_alloc(); }, "std::bad_alloc\n"},
        {[] { throw 7; }, "未知异常\n"},
    };
    for (const auto& c : cases) {
        ScopedConsoleCapture capture;
        bool cleaned = false;
        CommandTable table = failing_with({1, "unused"});
        table.install = [&](auto) -> CommandResult {
            struct Held {
                bool& cleaned;
                ~Held() { cleaned = true; }
            } held{cleaned};
            c.thrower();
            return {};
        };
        EXPECT_EQ(run_program({"tovik", "install", "app"}, table), 1);
        EXPECT_TRUE(cleaned);
        EXPECT_EQ(capture.err(), c.expected_err);
        EXPECT_EQ(capture.out(), "");
    }
}
