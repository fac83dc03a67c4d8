/*
 * Checks the generic JSON value from both ends: what the parser accepts or refuses, and the exact
 * text the pretty writer produces. Most tests send text through the parser and the writer and
 * compare the result byte for byte, which fixes key order, layout, number form and escaping.
 * Others build a value directly, so that doubles and strings reach the writer without the parser.
 * The last ones fix the kind of each refusal, the handling of tiny numbers and the depth at which
 * nesting is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json_test_support.hpp"
#include "manifest/json_value.hpp"
#include "manifest/pretty_json_writer.hpp"

using namespace tovik;
using tovik::testing::expect_json_failure;

namespace {

// A text that does not parse is recorded as a failure and yields an empty string, so the test goes
// on without touching a missing value. The error is only read when the expectation fails, as the
// streamed message is not evaluated otherwise.
std::string round_trip(std::string_view text) {
    auto value = parse_json_value(text);
    EXPECT_TRUE(value) << value.error().chain();
    return value ? value_to_pretty_json(*value) : std::string();
}

}  // namespace

TEST(JsonValue, ObjectsAreWrittenInByteOrderOfKeys) {
    // Bytes decide the order: `Z` (0x5A) comes before `a` (0x61), `a` before the longer `ab`, and
    // `中` last because its UTF-8 form starts with 0xE4. Array elements keep their places.
    EXPECT_EQ(round_trip(R"({"b": 1, "a": {"z": [3, 1, 2], "Z": null, "中": true, "ab": false, "a": "x"}})"),
              "{\n"
              "  \"a\": {\n"
              "    \"Z\": null,\n"
              "    \"a\": \"x\",\n"
              "    \"ab\": false,\n"
              "    \"z\": [\n"
              "      3,\n"
              "      1,\n"
              "      2\n"
              "    ],\n"
              "    \"中\": true\n"
              "  },\n"
              "  \"b\": 1\n"
              "}");
}

TEST(JsonValue, RepeatedKeyKeepsItsLastValue) {
    EXPECT_EQ(round_trip(R"({"k": 1, "other": {"x": 1, "x": [2]}, "k": "last"})"),
              "{\n  \"k\": \"last\",\n  \"other\": {\n    \"x\": [\n      2\n    ]\n  }\n}");
}

TEST(JsonValue, EmptyContainersAndNestedArrays) {
    // An empty container stays on one line at any depth, while an array holding just an empty one
    // is still spread over lines.
    EXPECT_EQ(round_trip(R"({"o": {}, "a": [], "n": [[], [{}], [1, []]]})"),
              "{\n"
              "  \"a\": [],\n"
              "  \"n\": [\n"
              "    [],\n"
              "    [\n"
              "      {}\n"
              "    ],\n"
              "    [\n"
              "      1,\n"
              "      []\n"
              "    ]\n"
              "  ],\n"
              "  \"o\": {}\n"
              "}");
    EXPECT_EQ(round_trip("{}"), "{}");
    EXPECT_EQ(round_trip("[]"), "[]");
}

TEST(JsonValue, ScalarsStandAlone) {
    EXPECT_EQ(round_trip(" 5 "), "5");
    EXPECT_EQ(round_trip("\"s\"\n"), "\"s\"");
    EXPECT_EQ(round_trip("true"), "true");
    EXPECT_EQ(round_trip("null"), "null");
    EXPECT_EQ(round_trip("-3"), "-3");
}

TEST(JsonValue, NumbersKeepTheirForm) {
    // The first two are the largest unsigned and the smallest signed 64-bit integers. 2^64 fits
    // neither and becomes a float, and a fraction or an exponent makes a float even of a whole
    // number. `-0` has neither and comes out as `0`, without its sign.
    auto value = parse_json_value("[18446744073709551615, -9223372036854775808, 18446744073709551616, 2.0, 1e2, -0]");
    ASSERT_TRUE(value) << value.error().chain();
    EXPECT_TRUE((*value)[0].is_number_unsigned());
    // The library counts unsigned numbers as integers too, so the second condition is what shows
    // this one is held as signed.
    EXPECT_TRUE((*value)[1].is_number_integer() && !(*value)[1].is_number_unsigned());
    EXPECT_TRUE((*value)[2].is_number_float());
    EXPECT_TRUE((*value)[3].is_number_float());
    EXPECT_TRUE((*value)[4].is_number_float());
    EXPECT_EQ(value_to_pretty_json(*value),
              "[\n  18446744073709551615,\n  -9223372036854775808,\n  1.8446744073709552e19,\n  2.0,\n  100.0,\n  0\n]");
}

TEST(JsonValue, FloatsAreShortestAndReadBackAsFloats) {
    // Whole floats get `.0`, without which they would read back as integers. Plain digits are used
    // for 1e15, an exponent for 1e16; on the small side 0.00001 is still plain and 1.5e-7 is not.
    // JSON has no infinity or NaN, so both become null.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {0.00001, "0.00001"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [number, text] : cases) {
        EXPECT_EQ(value_to_pretty_json(JsonValue(number)), text);
        // The null written for infinity and NaN cannot read back as a float, so only finite
        // numbers make the return trip.
        if (std::isfinite(number)) {
            auto back = parse_json_value(text);
            ASSERT_TRUE(back) << text;
            EXPECT_TRUE(back->is_number_float()) << text;
            // -0.0 equals 0.0 in this comparison, so the sign of zero is held only by the text
            // compared above.
            EXPECT_EQ(back->get<double>(), number) << text;
        }
    }
}

TEST(JsonValue, StringEscapes) {
    const std::string text = "q\"b\\t\tc\x01/中\x7f\b\f\n\r\x1f";
    EXPECT_EQ(value_to_pretty_json(JsonValue(text)), "\"q\\\"b\\\\t\\tc\\u0001/中\x7f\\b\\f\\n\\r\\u001f\"");
    auto back = parse_json_value(value_to_pretty_json(JsonValue(text)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get<std::string>(), text);
    // Keys are escaped the same way.
    EXPECT_EQ(value_to_pretty_json(JsonValue::object({{"a\"\x02", 1}})), "{\n  \"a\\\"\\u0002\": 1\n}");
}

TEST(JsonValue, EscapesInTextAreDecoded) {
    auto value = parse_json_value(R"(["\u4e2d\/\ud83d\ude00\u0041", "\n"])");
    ASSERT_TRUE(value) << value.error().chain();
    EXPECT_EQ((*value)[0].get<std::string>(), "中/😀A");
}

TEST(JsonValue, LayoutMatchesTheLibraryWriterWhereNoFloatIsInvolved) {
    // Cross-check of the hand-written layout against the library's own pretty printer.
    auto value = parse_json_value(R"({"b": [1, {"c": [], "d": {}}, "x\u0001"], "a": {"k": [[true], null]}, "e": -4})");
    ASSERT_TRUE(value);
    EXPECT_EQ(value_to_pretty_json(*value), value->dump(2));
}

TEST(JsonValue, RefusedTexts) {
    // Text that stops too early is `eof`, a wrong character is `syntax`: `tru` against `nul1`. In
    // `01` the number ends after the 0, so the 1 counts as trailing. A number too large for a
    // double is refused rather than made infinite. A byte order mark, a vertical tab as
    // whitespace, a raw tab inside a string and a UTF-8 encoded surrogate (ED A0 80) are refused
    // as well.
    const std::pair<std::string, JsonErrorKind> cases[] = {
        {"", JsonErrorKind::eof},
        {"  \n", JsonErrorKind::eof},
        {"\xEF\xBB\xBF{}", JsonErrorKind::syntax},
        {"{} x", JsonErrorKind::trailing_characters},
        {"1 2", JsonErrorKind::trailing_characters},
        {"{\"a\" 1}", JsonErrorKind::syntax},
        {"[1,]", JsonErrorKind::syntax},
        {"01", JsonErrorKind::trailing_characters},
        {"1.", JsonErrorKind::eof},
        {"-x", JsonErrorKind::syntax},
        {"1e999", JsonErrorKind::syntax},
        {"tru", JsonErrorKind::eof},
        {"nul1", JsonErrorKind::syntax},
        {"\"abc", JsonErrorKind::eof},
        {"\"\\x\"", JsonErrorKind::syntax},
        {"\"\xff\"", JsonErrorKind::syntax},
        {"\"\xED\xA0\x80\"", JsonErrorKind::syntax},
        {"\"a\tb\"", JsonErrorKind::syntax},
        {"{\"a\":1", JsonErrorKind::eof},
        {"\v1", JsonErrorKind::syntax},
    };
    for (const auto& [text, kind] : cases) {
        SCOPED_TRACE(text);
        // An empty fragment is found in any text, so only the kind and the presence of a position
        // are checked.
        expect_json_failure(parse_json_value(text), kind, "", true);
    }
}

TEST(JsonValue, TinyNumbersUnderflowToZero) {
    auto value = parse_json_value("[1e-400, -0.0000e-999]");
    ASSERT_TRUE(value) << value.error().chain();
    EXPECT_EQ((*value)[0].get<double>(), 0.0);
}

TEST(JsonValue, NestingLimitIs127) {
    auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_TRUE(parse_json_value(nested(127, '[', ']')));
    expect_json_failure(parse_json_value(nested(128, '[', ']')), JsonErrorKind::syntax, "recursion", true);
    std::string objects;
    for (int i = 0; i < 127; ++i) objects += "{\"a\":";
    // The innermost 1 adds no level, so this is exactly 127 deep. Wrapping it in one array below
    // makes 128, which shows that arrays and objects share one count.
    objects += "1" + std::string(127, '}');
    EXPECT_TRUE(parse_json_value(objects));
    expect_json_failure(parse_json_value("[" + objects + "]"), JsonErrorKind::syntax, "recursion", true);
}
