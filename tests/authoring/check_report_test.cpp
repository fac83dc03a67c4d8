/*
 * Pins how check items are built, counted and turned into text or JSON. The expected items come
 * from the passed, failed and warned helpers, and the expected output is written out literally, so
 * a change of one byte in either form fails here.
 */
#include "authoring/check_report.hpp"

#include <gtest/gtest.h>

#include "support/check_items.hpp"
#include "base/console.hpp"

using namespace tovik;
using namespace tovik::test_support;

namespace {
// Expects stderr to be empty, so callers need to compare stdout only.
std::string printed(const CheckReport& report) {
    ScopedConsoleCapture capture;
    print_check_report(report);
    EXPECT_EQ(capture.err(), "");
    return capture.out();
}
}  // namespace

// push_check_item picks pass or fail from its last argument. Warnings have a counter of their own
// and do not raise the failure count.
TEST(CheckReport, PushFamilySetsTheStatus) {
    CheckReport report;
    push_check_item(report, "a", "x", true);
    push_check_item(report, "b", "", false);
    push_check_pass(report, "c", "");
    push_check_failure(report, "d", "y");
    push_check_warning(report, "e", "z");
    const CheckReport expected = {passed("a", "x"), failed("b"), passed("c"),
                                  failed("d", "y"), warned("e", "z")};
    EXPECT_EQ(report, expected);
    EXPECT_EQ(check_failure_count(report), 2u);
    EXPECT_EQ(check_warning_count(report), 1u);
}

TEST(CheckReport, TextFormAndSummaryLines) {
    struct Case {
        CheckReport report;
        std::string text;
    };
    // An empty report passes, and its text still opens with the newline that separates items from
    // the summary. Warnings alone keep it OK, and equal labels count separately.
    const Case cases[] = {
        {{}, "\nOK: 包结构检查通过\n"},
        {{passed("tovik.json 可解析", "/p/tovik.json"), passed("exports 非空", "")},
         "PASS tovik.json 可解析  /p/tovik.json\nPASS exports 非空\n\nOK: 包结构检查通过\n"},
        {{warned("w1", "d"), warned("w2")}, "WARN w1  d\nWARN w2\n\nOK: 包结构检查通过（2 条警告）\n"},
        {{failed("same", "1"), warned("x"), failed("same", "2")},
         "FAIL same  1\nWARN x\nFAIL same  2\n\nFAILED: 2 项，1 条警告\n"},
        {{failed("f")}, "FAIL f\n\nFAILED: 1 项\n"},
        {{passed("多行", "第一行\n第二行")}, "PASS 多行  第一行\n第二行\n\nOK: 包结构检查通过\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.report), c.text);
}

TEST(CheckReport, WarnTakesPrecedenceInTheStatusWord) {
    // ok is false here as well, so testing it before the warning flag would give FAIL.
    EXPECT_STREQ(check_status_word(CheckItem{"n", "", false, true}), "WARN");
    EXPECT_STREQ(check_status_word(passed("n")), "PASS");
    EXPECT_STREQ(check_status_word(failed("n")), "FAIL");
}

TEST(CheckReport, JsonFormByteForByte) {
    // An empty report must stay an array and not become null.
    EXPECT_EQ(check_items_to_json({}).dump(), "[]");
    const CheckReport report = {passed("tovik.json 可解析", "C:\\pkg\\tovik.json"), warned("w", "a\nb"),
                                failed("exports 非空", "<缺失>")};
    EXPECT_EQ(check_items_to_json(report).dump(),
              R"([{"detail":"C:\\pkg\\tovik.json","label":"tovik.json 可解析","ok":true,"severity":"pass"},)"
              R"({"detail":"a\nb","label":"w","ok":true,"severity":"warning"},)"
              R"({"detail":"<缺失>","label":"exports 非空","ok":false,"severity":"error"}])");
}
