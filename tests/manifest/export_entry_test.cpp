/*
 * Checks how an ExportEntry is read from JSON, written back and shown in diagnostics. Inputs go
 * through two routes, directly from text and through a generic parsed value, and both must agree
 * on the accepted shapes and on the one message for a wrong shape. They part ways on repeated
 * members, which only the text route can see. Broken syntax is a separate kind of error from a
 * wrong shape.
 */
#include <gtest/gtest.h>

#include "json_test_support.hpp"
#include "manifest/json_input.hpp"
#include "manifest/pretty_json_writer.hpp"
#include "manifest/tovik_config.hpp"

using namespace tovik;
using tovik::testing::expect_json_failure;

namespace {

// The same text is expected whichever member is missing or of the wrong type, so it cannot tell a
// caller what was wrong.
constexpr std::string_view raw_message = "data did not match any variant of untagged enum Raw";

Result<ExportEntry> from_text(std::string_view text) {
    return read_json_text_as<ExportEntry>(text, deserialize_export_entry);
}

// A syntax error is returned from the parse step, so the entry reader only gets well-formed
// values.
Result<ExportEntry> from_value(std::string_view text) {
    auto value = parse_json_value(text);
    if (!value) return fail(value.error());
    return read_json_value_as<ExportEntry>(std::move(*value), deserialize_export_entry);
}

// The writer works on out, which is therefore declared first and outlives it.
std::string written(const ExportEntry& entry) {
    std::string out;
    PrettyJsonWriter writer(out);
    serialize_export_entry(writer, entry);
    return out;
}

}  // namespace

TEST(ExportEntry, AcceptedShapesFromTextAndValue) {
    // A bare string sets only the file, a null digest equals an absent one, member order is free,
    // and unknown members are skipped even when nested. An empty file name is accepted.
    const std::pair<const char*, ExportEntry> cases[] = {
        {R"("bin/app.exe")", {"bin/app.exe", std::nullopt}},
        {R"("")", {"", std::nullopt}},
        {R"({"file": "a", "sha256": null})", {"a", std::nullopt}},
        {R"({"sha256": "d", "file": "a"})", {"a", "d"}},
        {R"({"file": "a", "sha256": "d", "size": 5, "x": {"y": [1]}})", {"a", "d"}},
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

TEST(ExportEntry, RefusedShapesGiveTheSingleMessage) {
    const char* cases[] = {
        "{}", "null", "true", "5", R"(["a", "d"])", R"({"file": 5})", R"({"file": null})", R"({"sha256": "d"})",
        R"({"file": "a", "sha256": 1})", R"({"file": "a", "file": "a"})", R"({"file": "a", "sha256": null, "sha256": "d"})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        expect_json_failure(from_text(text), JsonErrorKind::unmatched_variant, raw_message, true);
        auto v = from_value(text);
        // The two inputs with repeated members are recognised by their text, so a further one
        // added to the list needs its own condition here.
        const std::string_view s(text);
        // A generic object holds a name once, so the repeated members pass there.
        if (s.find("\"file\": \"a\", \"file\"") != std::string_view::npos ||
            s.find("\"sha256\": null, \"sha256\"") != std::string_view::npos) {
            EXPECT_TRUE(v);
        } else {
            expect_json_failure(v, JsonErrorKind::unmatched_variant, raw_message, false);
        }
    }
}

TEST(ExportEntry, FailureFromTextStandsJustAfterTheValue) {
    // The wrong number is at column 57, yet the error gives column 68, the closing brace of the
    // entry. The whole value, including the unrelated "x", is consumed before the shape is judged.
    auto result = parse_manifest_json(R"({"name": "a", "version": "1", "exports": {"e": {"file": 1, "x": [2]}}})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), std::string(raw_message) + " at line 1 column 68");
}

TEST(ExportEntry, SyntaxErrorInsideAnEntryIsReportedAsSuch) {
    // The entry has both a wrong type for "file" and an unclosed bracket. Syntax wins, because the
    // value must be read to its end before a shape can be refused.
    expect_json_failure(from_text(R"({"file": 1, "x": [2})"), JsonErrorKind::syntax, "", true);
}

TEST(ExportEntry, WrittenAlwaysAsAnObject) {
    // An entry with no digest leaves the member out instead of writing null, and the short string
    // form is not used.
    EXPECT_EQ(written({"bin/a.exe", std::nullopt}), "{\n  \"file\": \"bin/a.exe\"\n}");
    EXPECT_EQ(written({"a", "d"}), "{\n  \"file\": \"a\",\n  \"sha256\": \"d\"\n}");
}

TEST(ExportEntry, DiagnosticForm) {
    EXPECT_EQ(export_entry_debug({"bin/插件.exe", std::nullopt}), "ExportEntry { file: \"bin/插件.exe\", sha256: None }");
    // Quote, backslash and tab each get a backslash escape, while the Chinese name above stays
    // readable as it is.
    EXPECT_EQ(export_entry_debug({"a\"b\\c\td", "ab"}), "ExportEntry { file: \"a\\\"b\\\\c\\td\", sha256: Some(\"ab\") }");
    EXPECT_EQ(exports_map_debug({}), "{}");
    // Characters that do not print are escaped, wherever they come from in UTF-8.
    const std::pair<const char*, const char*> texts[] = {
        {"a b", "\"a b\""},
        {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
        {"\u0085", "\"\\u{85}\""},                         // a C1 control
        {"x\u202e.exe", "\"x\\u{202e}.exe\""},             // a direction override
        {"\u00a0\u3000\u2028", "\"\\u{a0}\\u{3000}\\u{2028}\""},  // separators other than the space
        {"\ue000", "\"\\u{e000}\""},                       // private use
        {"é中😀", "\"é中😀\""},
    };
    for (const auto& [file, shown] : texts)
        EXPECT_EQ(export_entry_debug({file, std::nullopt}), std::string("ExportEntry { file: ") + shown + ", sha256: None }");
    // Keys are quoted like file names, and a comma and a space stand between entries but not after
    // the last.
    EXPECT_EQ(exports_map_debug({{"m", {"f", std::nullopt}}, {"n", {"g", "d"}}}),
              "{\"m\": ExportEntry { file: \"f\", sha256: None }, \"n\": ExportEntry { file: \"g\", sha256: Some(\"d\") }}");
}
