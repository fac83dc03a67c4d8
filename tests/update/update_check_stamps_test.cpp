/*
 * Exercises two stored times that hold back update checks: the bare number in .update_check and
 * the update_check_after member of tovik.json. The stamp functions take no path and work in the
 * current directory, so their file tests first move into a scratch directory. The member functions
 * are handed a path, so no such move is needed. On both sides a reader answers with an empty
 * optional for absent or malformed data, which keeps "nothing usable" apart from a genuine 0.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"
#include "update/update_check_stamps.hpp"
#include "update/update_test_support.hpp"

using namespace tovik;
using tovik::testing::read_file;
using tovik::testing::ScopedCurrentDir;
using tovik::testing::ScratchDir;
using tovik::testing::clock_at;
using tovik::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The upper edge of the accepted range. The tables pair it with the number one higher, which must
// be refused, not wrapped to 0 or clamped.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

TEST(UpdateCheckStamp, ParsesOnlyAnOptionalPlusAndDigitsWithin64Bits) {
    const struct {
        std::string text;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"1700000000", 1700000000},
        {" \t1700000000\r\n", 1700000000},
        {"\xc2\xa0" "42" "\xe3\x80\x80", 42},  // no-break space and ideographic space
        {"+7", 7},
        {"0", 0},
        {"0007", 7},
        {"18446744073709551615", kMax},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"  \n", std::nullopt},
        {"+", std::nullopt},
        {"++7", std::nullopt},
        {"-7", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_update_check_stamp(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(UpdateCheckStamp, WritesTheCurrentTimeAsBareDigitsAndReadsItBack) {
    ScratchDir dir;
    // Declared after dir so that it is destroyed first, while dir is still alive.
    ScopedCurrentDir cwd(dir.path());
    {
        ScopedClock clock(clock_at(1700000123));
        write_update_check_stamp();
        // The comparison is exact, so even a trailing newline in the stamp would fail here.
        EXPECT_EQ(read_file(dir / ".update_check"), "1700000123");
        EXPECT_EQ(read_update_check_stamp(), 1700000123u);
    }
    {
        ScopedClock clock(clock_at(-5));  // a clock before 1970 counts as 0
        write_update_check_stamp();
        // The shorter text must replace the old one completely. Overwriting in place without
        // truncation would leave "0700000123".
        EXPECT_EQ(read_file(dir / ".update_check"), "0");
    }
    // These two bytes are not valid UTF-8. Reading them has to give an empty optional, just like a
    // missing file, and must not throw.
    write_file(dir / ".update_check", "\xff\xfe");
    EXPECT_EQ(read_update_check_stamp(), std::nullopt);
    fs::remove(dir / ".update_check");
    EXPECT_EQ(read_update_check_stamp(), std::nullopt);
}

TEST(UpdateCheckStamp, AFailedWriteIsDroppedSilently) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    // A directory occupying the file's name makes the write fail whatever the user's permissions
    // are. The test passes if the call simply returns and the directory survives.
    fs::create_directory(dir / ".update_check");
    write_update_check_stamp();
    EXPECT_TRUE(fs::is_directory(dir / ".update_check"));
}

TEST(UpdateCheckAfter, CountsOnlyANonNegativeIntegerWithin64Bits) {
    const struct {
        std::string document;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {R"({"name":"a","update_check_after":1700086400})", 1700086400},
        {R"({"update_check_after":0})", 0},
        {R"({"update_check_after":18446744073709551615})", kMax},
        {R"({"update_check_after":18446744073709551616})", std::nullopt},
        {R"({"update_check_after":-1})", std::nullopt},
        {R"({"update_check_after":1.5})", std::nullopt},
        {R"({"update_check_after":1e3})", std::nullopt},
        {R"({"update_check_after":"1700086400"})", std::nullopt},
        {R"({"update_check_after":true})", std::nullopt},
        {R"({"update_check_after":null})", std::nullopt},
        {R"({"update_check_after":[1]})", std::nullopt},
        {R"({"name":"a"})", std::nullopt},
        {R"([{"update_check_after":5}])", std::nullopt},
        {R"({"update_check_after":5)", std::nullopt},
        {R"({"update_check_after":5} x)", std::nullopt},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        write_file(dir / "tovik.json", c.document);
        EXPECT_EQ(read_update_check_after(dir / "tovik.json"), c.expected) << c.document;
    }
    EXPECT_EQ(read_update_check_after(dir / "absent.json"), std::nullopt);
}

TEST(UpdateCheckAfter, WriteSetsTheMemberAndKeepsEverythingElse) {
    ScratchDir dir;
    // The old value has the wrong type and the keys are unsorted, so this shows that "soon" is
    // replaced and the document is laid out afresh.
    write_file(dir / "tovik.json",
               "{\"version\": \"1.0.0\", \"name\": \"ostrax\", \"update_check_after\": \"soon\",\n"
               " \"extra\": {\"z\": 1, \"a\": [true, null]}}\n");
    // The writer takes the directory and the reader takes the file itself.
    ASSERT_TRUE(write_update_check_after(dir.path(), 1700086400));
    // Content is kept but formatting is not: keys come out sorted at each level, arrays keep their
    // order, the indent is two spaces and the final newline is gone.
    EXPECT_EQ(read_file(dir / "tovik.json"),
              "{\n"
              "  \"extra\": {\n"
              "    \"a\": [\n"
              "      true,\n"
              "      null\n"
              "    ],\n"
              "    \"z\": 1\n"
              "  },\n"
              "  \"name\": \"ostrax\",\n"
              "  \"update_check_after\": 1700086400,\n"
              "  \"version\": \"1.0.0\"\n"
              "}");
    EXPECT_EQ(read_update_check_after(dir / "tovik.json"), 1700086400u);

    // A detour through a signed or floating-point type would lose this value.
    ASSERT_TRUE(write_update_check_after(dir.path(), kMax));
    EXPECT_EQ(read_update_check_after(dir / "tovik.json"), kMax);
}

TEST(UpdateCheckAfter, WriteFailuresLeaveTheFileAsItWas) {
    const struct {
        std::string document;
        // An empty string means that only the failure itself is checked, not its wording.
        std::string error;
    } cases[] = {
        {"[1, 2]", "tovik.json 不是 JSON 对象"},
        {"\"text\"", "tovik.json 不是 JSON 对象"},
        {"{\"name\": ", ""},  // the parser's own error
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        write_file(dir / "tovik.json", c.document);
        auto written = write_update_check_after(dir.path(), 1);
        ASSERT_FALSE(written) << c.document;
        if (!c.error.empty()) {
            EXPECT_EQ(written.error().chain(), c.error);
        }
        // Runs for each case, so a rejected document must remain byte for byte, even the truncated
        // one.
        EXPECT_EQ(read_file(dir / "tovik.json"), c.document);
    }

    // Error 2 is "no such file or directory". Only that suffix is matched, leaving the rest of the
    // message free, and the writer must not create the directory.
    auto missing = write_update_check_after(dir / "nowhere", 1);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().chain().find("(os error 2)"), std::string::npos) << missing.error().chain();
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}
