/*
 * Feeds JSON values that are already parsed into manifest_from_value and checks the manifest or
 * the error that comes back. The json helper turns each text into a value first, so the failures
 * expected here come from the conversion and not from JSON syntax. Both the object form and the
 * positional array form are exercised, and one test holds the result against parse_manifest_json
 * for the same text.
 */
#include <gtest/gtest.h>

#include "json_test_support.hpp"
#include "manifest/tovik_config.hpp"

using namespace tovik;
using tovik::testing::expect_json_failure;

namespace {

// A text that does not parse is recorded as a non-fatal failure and yields a default JsonValue, so
// the calling test keeps running instead of dereferencing an empty result.
JsonValue json(std::string_view text) {
    auto value = parse_json_value(text);
    EXPECT_TRUE(value) << value.error().chain();
    return value ? std::move(*value) : JsonValue();
}

// Leaves the array open so the caller can close it with "]" or append a further element first.
// Eighteen values precede auto_update, which makes it the nineteenth, and the last {} is the
// twentieth.
std::string twenty_elements(const std::string& auto_update) {
    return R"(["a", null, "1", null, [], null, "core", null, {}, {}, {}, {}, {}, {}, {}, {}, {}, [], )" + auto_update +
           ", {}";
}

}  // namespace

TEST(ManifestFromValue, ConvertsObjectsWithDefaultsAndDropsForeignMembers) {
    // "Name" differs from "name" in case, so it is dropped as foreign and cannot overwrite "a".
    // The key "what" survives because conversion does not check package types.
    auto manifest = manifest_from_value(json(R"({"name": "a", "version": "1", "update_check_after": 5, "Name": "b",
        "exports": {"e": "bin/e.exe"}, "platform-exports": {"Windows": {}},
        "test-dependency": {"app": {"x": "1"}, "what": {}}})"));
    ASSERT_TRUE(manifest) << manifest.error().chain();
    EXPECT_EQ(manifest->name, "a");
    EXPECT_TRUE(manifest->auto_update);
    EXPECT_EQ(manifest->exports.at("e"), (ExportEntry{"bin/e.exe", std::nullopt}));
    EXPECT_TRUE(manifest->platform_exports.contains("Windows"));
    EXPECT_EQ(manifest->test_dependency.size(), 2u);
}

// The checksum entry is itself an array of three values with its fourth left out, so the
// positional form of nested entries is compared as well.
TEST(ManifestFromValue, MatchesTextReadingOnTheSameDocument) {
    const char* text = R"({"name": "p", "uuid": "u", "version": "1.2.3", "keywords": ["a", "b"], "type": "web",
        "dependencies-web": {"w": "^1"}, "exports": {"m": {"file": "f", "sha256": "d"}},
        "checksums": {"f": [ "d", 5, true ]}, "init": ["s.json"], "auto_update": false})";
    auto from_text = parse_manifest_json(text);
    auto from_value = manifest_from_value(json(text));
    ASSERT_TRUE(from_text && from_value);
    EXPECT_EQ(*from_text, *from_value);
}

TEST(ManifestFromValue, ArrayForms) {
    // Three elements are the shortest accepted array, since version sits in third place and the
    // places after it have defaults.
    auto three = manifest_from_value(json(R"(["a", null, "1"])"));
    ASSERT_TRUE(three) << three.error().chain();
    EXPECT_EQ(three->version, "1");
    // The default is true, so reading false back proves the nineteenth place was really used.
    auto with_false = manifest_from_value(json(twenty_elements("false") + "]"));
    ASSERT_TRUE(with_false) << with_false.error().chain();
    EXPECT_FALSE(with_false->auto_update);
}

TEST(ManifestFromValue, Failures) {
    struct Case {
        const char* label;
        std::string text;
        JsonErrorKind kind;
        std::string fragment;
    };
    // An array that ends too early reports the index of the first required place it lacks: []
    // gives 0, while ["a"] and ["a", null] both give 2, because uuid may be absent but version may
    // not. Surplus elements are counted after the twenty places are converted, so 21 valid
    // elements give length 21, whereas a wrong first element is reported as integer `1` instead. A
    // null auto_update is refused although a missing one takes the default.
    const Case cases[] = {
        {"null", "null", JsonErrorKind::invalid_type, "struct TovikConfig"},
        {"true", "true", JsonErrorKind::invalid_type, "struct TovikConfig"},
        {"number", "5", JsonErrorKind::invalid_type, "struct TovikConfig"},
        {"string", "\"a\"", JsonErrorKind::invalid_type, "struct TovikConfig"},
        {"empty object", "{}", JsonErrorKind::missing_field, "`name`"},
        {"no name, no version", R"({"uuid": "u"})", JsonErrorKind::missing_field, "`name`"},
        {"no version", R"({"name": "a"})", JsonErrorKind::missing_field, "`version`"},
        // Members are visited in key order: author sorts before version.
        {"author and version wrong", R"({"version": true, "name": "a", "author": 5})", JsonErrorKind::invalid_type,
         "integer `5`"},
        // Missing keys are tested after every member.
        {"no name but license wrong", R"({"license": 7})", JsonErrorKind::invalid_type, "integer `7`"},
        {"auto_update null", R"({"name": "a", "version": "1", "auto_update": null})", JsonErrorKind::invalid_type,
         "null"},
        {"auto_update string", R"({"name": "a", "version": "1", "auto_update": "false"})",
         JsonErrorKind::invalid_type, "string"},
        {"dependency number", R"({"name": "a", "version": "1", "dependencies-model": {"m": 1}})",
         JsonErrorKind::invalid_type, "integer `1`"},
        {"export of neither shape", R"({"name": "a", "version": "1", "exports": {"e": [1]}})",
         JsonErrorKind::unmatched_variant, "data did not match any variant of untagged enum Raw"},
        {"empty array", "[]", JsonErrorKind::invalid_length, "invalid length 0, expected struct TovikConfig with 20 elements"},
        {"one string", R"(["a"])", JsonErrorKind::invalid_length, "invalid length 2"},
        {"string and null", R"(["a", null])", JsonErrorKind::invalid_length, "invalid length 2"},
        {"nineteenth null", twenty_elements("null") + "]", JsonErrorKind::invalid_type, "a boolean"},
        {"twenty-one valid", twenty_elements("true") + ", 1]", JsonErrorKind::invalid_length, "invalid length 21"},
        {"twenty-one, first wrong", R"([1, null, "1", null, [], null, null, null, {}, {}, {}, {}, {}, {}, {}, {}, {}, [], true, {}, 0])",
         JsonErrorKind::invalid_type, "integer `1`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expect_json_failure(manifest_from_value(json(c.text)), c.kind, c.fragment, false);
    }
}
