// How a failed run operation reaches the user: its message, one line break,
// its code; nothing else.
#include <gtest/gtest.h>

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
