/*
 * Checks the error types and the formatter that prints them. A TovikError pairs an exit code with
 * a message, while an Error gathers contexts and tags on its way outwards until command_error
 * flattens it into a TovikError. The formatter reads the same chain, so both are tested together.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "manifest/tovik_error.hpp"
#include "base/error.hpp"
#include "base/text_format.hpp"

using namespace tovik;

TEST(TovikError, ConstructorsAndForms) {
    EXPECT_EQ(new_data_error("坏数据"), (TovikError{3, "坏数据"}));
    EXPECT_EQ(new_failure_error("失败"), (TovikError{1, "失败"}));

    TovikError quoted{3, "bad \"name\"\n"};
    EXPECT_EQ(quoted.text(), "bad \"name\"\n");  // the text form never shows the code
    EXPECT_EQ(quoted.debug(), "TovikError { code: 3, message: \"bad \\\"name\\\"\\n\" }");
}

TEST(TovikError, FromIo) {
    auto e = error_from_io(std::error_code(ENOENT, std::generic_category()));
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "No such file or directory (os error 2)");
}

TEST(ErrorChain, ContextsOutermostFirstAndTagsAtAnyDepth) {
    Result<int> inner = fail(Error("connection reset").tag(tags::retryable));
    // The inner call runs first, so the context added last becomes the outermost one.
    auto outer = with_context(with_context(inner, "下载分块失败"), "更新失败");
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error().outermost(), "更新失败");
    EXPECT_EQ(outer.error().chain(), "更新失败: 下载分块失败: connection reset");
    EXPECT_TRUE(outer.error().has_tag(tags::retryable));
    EXPECT_FALSE(outer.error().has_tag(tags::cancelled));

    // {:#} prints the whole chain, plain {} only the outermost context.
    EXPECT_EQ(format_text("自更新失败: {:#}", outer.error()), "自更新失败: 更新失败: 下载分块失败: connection reset");
    EXPECT_EQ(format_text("{}", outer.error()), "更新失败");
    // The chain "y: x" is put behind the given message.
    EXPECT_EQ(command_error(1, "更新失败", Error("x").context("y")).message, "更新失败: y: x");
}

TEST(TextFormat, Placeholders) {
    EXPECT_EQ(format_text("进度: {:.1}% - {}", 12.345, "下载"), "进度: 12.3% - 下载");
    EXPECT_EQ(format_text("large/{}/{:05}", "abc", 7u), "large/abc/00007");
    EXPECT_EQ(format_text("{{}} {} {}", -3, true), "{} -3 true");
    EXPECT_EQ(format_text("{}", std::filesystem::path("a/b")), "a/b");
    // Width 3 pads 5 on the left with spaces.
    EXPECT_EQ(format_text("{:3}|", 5), "  5|");
}
