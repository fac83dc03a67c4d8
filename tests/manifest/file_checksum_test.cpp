/*
 * Checks how checksum entries and large-file info are read from JSON and how checksum entries are
 * written back. Each checksum text goes down two routes, straight from the text and through a
 * generic JSON value, and both must agree on the result or on the kind of failure. They differ in
 * that only the text route can give a line and column, and in a few cases that have a test of
 * their own. The writer tests compare whole strings, so member order and indentation are fixed
 * too.
 */
#include <gtest/gtest.h>

#include "json_test_support.hpp"
#include "manifest/file_checksum.hpp"
#include "manifest/json_input.hpp"
#include "manifest/pretty_json_writer.hpp"

using namespace tovik;
using tovik::testing::expect_json_failure;

namespace {

// Hands the deserializer to the text reader, so members are checked while the text is being read
// and a failure still knows its position.
Result<FileChecksum> from_text(std::string_view text) {
    return read_json_text_as<FileChecksum>(text, deserialize_file_checksum);
}

// Parses the whole text first and converts afterwards. A syntax failure is passed on as it is; a
// failure in the conversion has no position, as the text is no longer at hand.
Result<FileChecksum> from_value(std::string_view text) {
    auto value = parse_json_value(text);
    if (!value) return fail(value.error());
    return file_checksum_from_value(std::move(*value));
}

struct Failure {
    const char* text;
    JsonErrorKind kind;
    // Only has to occur somewhere in the error's chain, so a row can name the telling part and
    // leave the rest of the message open.
    const char* fragment;
};

}  // namespace

TEST(FileChecksum, AcceptedEntries) {
    // `sampled` and `sample_bytes` fall back to false and 0 when absent, and unknown members are
    // skipped whatever they hold. An array gives the fields by position: hash, size, sampled,
    // sample bytes, and the last two may be left off. The hash is taken as any string, even an
    // empty one, with its case kept. 18446744073709551615 is 2^64-1, the largest size that fits.
    const std::pair<const char*, FileChecksum> cases[] = {
        {R"({"sha256": "ab", "size": 3})", {"ab", 3, false, 0}},
        {R"({"size": 0, "sample_bytes": 7, "sampled": true, "sha256": "", "name": "f", "when": {"d": [1]}})",
         {"", 0, true, 7}},
        {R"({"sha256": "ABC", "size": 18446744073709551615})", {"ABC", 18446744073709551615ull, false, 0}},
        {R"(["d", 5])", {"d", 5, false, 0}},
        {R"(["d", 5, true, 9])", {"d", 5, true, 9}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto t = from_text(text);
        ASSERT_TRUE(t) << t.error().chain();
        EXPECT_EQ(*t, expected);
        auto v = from_value(text);
        ASSERT_TRUE(v) << v.error().chain();
        EXPECT_EQ(*v, expected);
    }
}

TEST(FileChecksum, RefusedEntriesAlikeFromBothSources) {
    // An optional member may be absent but not null. Numbers fail in two ways: -1 is an integer
    // out of range, hence an invalid value, while 18446744073709551616 (2^64) no longer fits an
    // integer, is read as a float and so has the wrong type. `5.0` is refused although it is
    // whole. When both required members are missing, `sha256` is the one named.
    const Failure cases[] = {
        {"{}", JsonErrorKind::missing_field, "`sha256`"},
        {R"({"size": 1})", JsonErrorKind::missing_field, "`sha256`"},
        {R"({"sha256": "d"})", JsonErrorKind::missing_field, "`size`"},
        {R"({"sha256": null, "size": 1})", JsonErrorKind::invalid_type, "null"},
        {R"({"sha256": 5, "size": 1})", JsonErrorKind::invalid_type, "integer `5`"},
        {R"({"sha256": "d", "size": 1, "sampled": null})", JsonErrorKind::invalid_type, "a boolean"},
        {R"({"sha256": "d", "size": 1, "sample_bytes": null})", JsonErrorKind::invalid_type, "u64"},
        {R"({"sha256": "d", "size": 18446744073709551616})", JsonErrorKind::invalid_type, "floating point"},
        {R"({"sha256": "d", "size": -1})", JsonErrorKind::invalid_value, "integer `-1`"},
        {R"({"sha256": "d", "size": 5.0})", JsonErrorKind::invalid_type, "floating point `5.0`"},
        {R"({"sha256": "d", "size": 5e0})", JsonErrorKind::invalid_type, "floating point"},
        {R"({"sha256": "d", "size": "5"})", JsonErrorKind::invalid_type, "string \"5\""},
        {"null", JsonErrorKind::invalid_type, "struct FileChecksum"},
        {"\"d\"", JsonErrorKind::invalid_type, "struct FileChecksum"},
        {"[]", JsonErrorKind::invalid_length, "invalid length 0, expected struct FileChecksum with 4 elements"},
        {R"(["d"])", JsonErrorKind::invalid_length, "invalid length 1, expected struct FileChecksum with 4 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_json_failure(from_text(c.text), c.kind, c.fragment, true);
        expect_json_failure(from_value(c.text), c.kind, c.fragment, false);
    }
}

TEST(FileChecksum, WhereTheSourcesDiffer) {
    // Text visits members in document order, a generic value in key order.
    const char* wrong_twice = R"({"sha256": "d", "size": "1", "sampled": 1})";
    // Two members are wrong, and the first one visited is reported. Text reaches `size` first and
    // complains of the string; in key order `sampled` comes before `sha256` and `size`, so the
    // value route complains of the integer.
    expect_json_failure(from_text(wrong_twice), JsonErrorKind::invalid_type, "string \"1\"", true);
    expect_json_failure(from_value(wrong_twice), JsonErrorKind::invalid_type, "integer `1`", false);
    // A repeated member is refused in text; a generic object already kept the last one.
    const char* repeated = R"({"sha256": "d", "size": 1, "size": 2})";
    expect_json_failure(from_text(repeated), JsonErrorKind::duplicate_field, "`size`", true);
    auto v = from_value(repeated);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size, 2u);
    // Too long: characters after the expected elements from text, the whole length from a value.
    const char* five = R"(["d", 1, false, 0, 9])";
    expect_json_failure(from_text(five), JsonErrorKind::trailing_characters, "trailing", true);
    expect_json_failure(from_value(five), JsonErrorKind::invalid_length, "invalid length 5", false);
}

TEST(FileChecksum, WrittenWithAllFourMembersInOrder) {
    std::string out;
    // Indents by 2 and starts one level deep, as if the object were a member of another. Members
    // therefore stand at 2 * (1 + 1) = 4 spaces and the closing brace at 2, while the opening
    // brace gets no indent because it would follow a key.
    PrettyJsonWriter writer(out, 2, 1);
    write_file_checksum_json_pretty(writer, {"ab", 0, false, 0});
    EXPECT_EQ(out, "{\n    \"sha256\": \"ab\",\n    \"size\": 0,\n    \"sampled\": false,\n    \"sample_bytes\": 0\n  }");
}

TEST(FileChecksum, DefaultsAreWrittenBackAndOtherMembersDropped) {
    // `size` comes before `sha256` here, so the expected text also shows that the output order is
    // fixed and not taken from the input.
    auto read = from_text(R"({"size": 3, "note": "x", "sha256": "ab"})");
    ASSERT_TRUE(read) << read.error().chain();
    std::string out;
    PrettyJsonWriter writer(out);
    write_file_checksum_json_pretty(writer, *read);
    EXPECT_EQ(out, "{\n  \"sha256\": \"ab\",\n  \"size\": 3,\n  \"sampled\": false,\n  \"sample_bytes\": 0\n}");
}

TEST(LargeInfo, Reading) {
    // The expected pairs are chunks first, then size, so `{"size": 10, "chunks": 0}` gives {0,
    // 10}. The array form uses the same order, and whitespace after the document is allowed.
    const std::pair<const char*, LargeInfo> accepted[] = {
        {R"({"chunks": 0, "size": 0})", {0, 0}},
        {R"({"size": 10, "chunks": 0, "sha": "x"})", {0, 10}},
        {"[3, 12582912]\n", {3, 12582912}},
        {R"({"chunks": 18446744073709551615, "size": 1})", {18446744073709551615ull, 1}},
    };
    for (const auto& [text, expected] : accepted) {
        SCOPED_TRACE(text);
        auto info = parse_large_info_json(text);
        ASSERT_TRUE(info) << info.error().chain();
        EXPECT_EQ(*info, expected);
    }
    // Both members are required, and `chunks` is named first when both are missing. A short array
    // fails by its length, but `[1, 2, 3]` fails at the third element as trailing characters,
    // since the reader wants the end of the array after two.
    const Failure refused[] = {
        {R"({"size": 1})", JsonErrorKind::missing_field, "`chunks`"},
        {"{}", JsonErrorKind::missing_field, "`chunks`"},
        {R"({"chunks": 1})", JsonErrorKind::missing_field, "`size`"},
        {R"({"chunks": 1, "chunks": 1, "size": 1})", JsonErrorKind::duplicate_field, "`chunks`"},
        {R"({"chunks": -1, "size": 1})", JsonErrorKind::invalid_value, "integer `-1`"},
        {"[]", JsonErrorKind::invalid_length, "invalid length 0, expected struct LargeInfo with 2 elements"},
        {"[1]", JsonErrorKind::invalid_length, "invalid length 1, expected struct LargeInfo with 2 elements"},
        {"[1, 2, 3]", JsonErrorKind::trailing_characters, "trailing"},
        {"5", JsonErrorKind::invalid_type, "struct LargeInfo"},
        {R"({"chunks": 1, "size": 1}x)", JsonErrorKind::trailing_characters, "trailing"},
        {"", JsonErrorKind::eof, "EOF"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        // This reader works from text only, so every failure must carry a position, even the one
        // for empty text.
        expect_json_failure(parse_large_info_json(c.text), c.kind, c.fragment, true);
    }
}
