/*
 * Checks parse_manifest_json, which goes straight from text to a manifest, in both its object and
 * array forms. Accepted documents are compared field by field or against a hand-built TovikConfig;
 * refused ones go through a table of texts, error kinds and message fragments. The later tests pin
 * the edges of the parser itself: white space after the document, the nesting limit, and the line
 * and column carried by errors. Package types and blank texts are not judged at this stage, so odd
 * values there still read successfully.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"
#include "manifest/tovik_config.hpp"

using namespace tovik;
using tovik::testing::expect_json_failure;

namespace {

// An empty fragment marks a row that pins the error kind without naming any message text.
struct FailureCase {
    const char* label;
    std::string text;
    JsonErrorKind kind;
    std::string fragment;
};

// A depth of 3 gives "[[[]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Twenty valid values of the array form, in declaration order.
std::string array_form_of_twenty(const std::string& auto_update) {
    // The parameter lands in the nineteenth place: eight values up to license, nine maps and the
    // init list come before it. The text is complete, closing bracket included.
    return R"(["a", null, "1", null, [], null, "core", null, {}, {}, {}, {}, {}, {}, {}, {}, {}, [], )" + auto_update +
           ", {}]";
}

std::string array_form_of_twenty_one() {
    std::string text = array_form_of_twenty("true");
    // size() - 1 is the index of the closing bracket, so the extra element goes in front of it and
    // the text ends in "{}, 1]".
    text.insert(text.size() - 1, ", 1");
    return text;
}

}  // namespace

TEST(ManifestReading, MinimalObjectTakesEveryDefault) {
    auto manifest = parse_manifest_json(R"({"name": "app", "version": "1.0.0"})");
    ASSERT_TRUE(manifest) << manifest.error().chain();
    // Starting from a default TovikConfig means the comparison also covers fields added to the
    // type later, provided its equality includes them.
    TovikConfig expected;
    expected.name = "app";
    expected.version = "1.0.0";
    EXPECT_EQ(*manifest, expected);
    // Stated separately because the comparison above would still hold if the default itself
    // changed to false.
    EXPECT_TRUE(manifest->auto_update);
    EXPECT_FALSE(manifest->uuid || manifest->description || manifest->author || manifest->type || manifest->license);
}

TEST(ManifestReading, ReadsEveryField) {
    // Besides the twenty known members, the document holds update_check_after and targets, which
    // must be passed over without an error. "nonsense" is no package type, but reading keeps it
    // with its empty map.
    auto manifest = parse_manifest_json(R"({
      "name": "插件", "uuid": "u-1", "version": "2.0.0", "description": "d", "keywords": ["k1", "k1"],
      "author": "au", "type": "design_plugins", "license": "MIT",
      "dependencies-core": {"core-a": "^1"}, "dependencies-sys": {"s": "1"}, "dependencies-web": {"w": "1"},
      "dependencies-design-plugins": {"p": "1"}, "dependencies-design-soft": {"ds": "1"}, "dependencies-model": {"m": "1"},
      "test-dependency": {"app": {"x": "1"}, "nonsense": {}},
      "exports": {"main": "bin/a.exe", "lib": {"file": "lib/b.dll", "sha256": "ab"}},
      "platform-exports": {"Windows": {"main": {"file": "w.exe", "sha256": null}}},
      "init": ["setup.json"], "auto_update": false,
      "checksums": {"bin/a.exe": {"sha256": "ff", "size": 3, "sampled": true, "sample_bytes": 9}},
      "update_check_after": 1700000000, "targets": ["x"]
    })");
    ASSERT_TRUE(manifest) << manifest.error().chain();
    EXPECT_EQ(manifest->name, "插件");
    EXPECT_EQ(manifest->uuid, "u-1");
    // Keywords form a list, so the repeated "k1" stays twice and in order.
    EXPECT_EQ(manifest->keywords, (std::vector<std::string>{"k1", "k1"}));
    EXPECT_EQ(manifest->type, "design_plugins");
    EXPECT_EQ(manifest->dependencies_core.at("core-a"), "^1");
    EXPECT_EQ(manifest->dependencies_model.at("m"), "1");
    EXPECT_EQ(manifest->test_dependency.size(), 2u);
    EXPECT_TRUE(manifest->test_dependency.at("nonsense").empty());
    // An export given as a plain string is shorthand for an object holding just the file, hence no
    // sha256.
    EXPECT_EQ(manifest->exports.at("main"), (ExportEntry{"bin/a.exe", std::nullopt}));
    EXPECT_EQ(manifest->exports.at("lib"), (ExportEntry{"lib/b.dll", "ab"}));
    // An explicit null sha256 reads the same as an absent one.
    EXPECT_EQ(manifest->platform_exports.at("Windows").at("main"), (ExportEntry{"w.exe", std::nullopt}));
    EXPECT_EQ(manifest->init, std::vector<std::string>{"setup.json"});
    EXPECT_FALSE(manifest->auto_update);
    EXPECT_EQ(manifest->checksums.at("bin/a.exe"), (FileChecksum{"ff", 3, true, 9}));
}

TEST(ManifestReading, RepeatedKeysInsideMapsKeepTheLastValue) {
    // Repeats are tolerated inside maps and among foreign members, unlike repeats of a known
    // manifest member, which RefusedDocuments expects to fail with duplicate_field.
    auto manifest = parse_manifest_json(R"({"name": "a", "version": "1",
        "dependencies-core": {"x": "1", "y": "2", "x": "3"},
        "test-dependency": {"core": {"p": "1"}, "core": {"q": "2", "q": "3"}},
        "exports": {"e": "first", "e": {"file": "second"}},
        "platform-exports": {"linux": {}, "linux": {"e": "l"}},
        "checksums": {"f": {"sha256": "1", "size": 1}, "f": {"sha256": "2", "size": 2}},
        "foreign": 1, "foreign": [1, {"deep": true}]})");
    ASSERT_TRUE(manifest) << manifest.error().chain();
    EXPECT_EQ(manifest->dependencies_core, (DependencyMap{{"x", "3"}, {"y", "2"}}));
    // The second "core" replaces the first map as a whole. Were the two merged, "p" would still be
    // here beside "q".
    EXPECT_EQ(manifest->test_dependency.at("core"), (DependencyMap{{"q", "3"}}));
    // The winning value may have another shape than the one it replaces: here an object supersedes
    // a string.
    EXPECT_EQ(manifest->exports.at("e").file, "second");
    EXPECT_EQ(manifest->platform_exports.at("linux").at("e").file, "l");
    EXPECT_EQ(manifest->checksums.at("f").size, 2u);
}

TEST(ManifestReading, EscapedKeyIsTheKeyItSpells) {
    auto manifest = parse_manifest_json(R"({"n\u0061me": "a", "version": "1"})");
    ASSERT_TRUE(manifest) << manifest.error().chain();
    EXPECT_EQ(manifest->name, "a");
}

TEST(ManifestReading, ArrayForms) {
    // Fields are taken by position, so the null fills the uuid place and "1" becomes the version.
    auto short_form = parse_manifest_json(R"(["a", null, "1"])");
    ASSERT_TRUE(short_form) << short_form.error().chain();
    EXPECT_EQ(short_form->name, "a");
    EXPECT_EQ(short_form->version, "1");
    EXPECT_TRUE(short_form->auto_update);

    // Stops right after init, the eighteenth place, so auto_update and checksums must both fall
    // back to their defaults.
    auto eighteen = parse_manifest_json(R"(["a", "u", "1", "d", ["k"], "au", "core", "l", {}, {}, {}, {}, {}, {}, {}, {"e": "f"}, {}, ["i"]])");
    ASSERT_TRUE(eighteen) << eighteen.error().chain();
    EXPECT_TRUE(eighteen->auto_update);
    EXPECT_TRUE(eighteen->checksums.empty());
    EXPECT_EQ(eighteen->init, std::vector<std::string>{"i"});

    // A full-length array with false in place nineteen, which differs from the default and so
    // shows the place is read.
    auto twenty = parse_manifest_json(array_form_of_twenty("false"));
    ASSERT_TRUE(twenty) << twenty.error().chain();
    EXPECT_FALSE(twenty->auto_update);
}

TEST(ManifestReading, RefusedDocuments) {
    // When name and version are both missing, name is reported. A repeated member is refused on
    // its key: the second init holds 5, which would be invalid_type had it been read, and a first
    // uuid of null still counts as present. Short arrays name the first required place they lack,
    // so ["a"] gives 2, not 1. A twenty-first element is trailing_characters here, whereas
    // manifest_from_value calls it invalid_length. Foreign members are skipped, but their syntax
    // must still be correct.
    const FailureCase cases[] = {
        {"empty text", "", JsonErrorKind::eof, "EOF"},
        {"white space only", " \n\t ", JsonErrorKind::eof, "EOF"},
        {"byte-order mark", "\xEF\xBB\xBF{\"name\": \"a\", \"version\": \"1\"}", JsonErrorKind::syntax, ""},
        {"null document", "null", JsonErrorKind::invalid_type, "struct TovikConfig"},
        {"string document", "\"x\"", JsonErrorKind::invalid_type, "struct TovikConfig"},
        {"number document", "5", JsonErrorKind::invalid_type, "struct TovikConfig"},
        {"comment", "{/* c */}", JsonErrorKind::syntax, ""},
        {"empty object", "{}", JsonErrorKind::missing_field, "`name`"},
        {"neither name nor version", R"({"uuid": "x"})", JsonErrorKind::missing_field, "`name`"},
        {"version only", R"({"version": "1"})", JsonErrorKind::missing_field, "`name`"},
        {"name only", R"({"name": "a"})", JsonErrorKind::missing_field, "`version`"},
        {"capital Name is foreign", R"({"Name": "a", "version": "1"})", JsonErrorKind::missing_field, "`name`"},
        {"blank before key is foreign", R"({" name": "a", "version": "1"})", JsonErrorKind::missing_field, "`name`"},
        {"name twice, same value", R"({"name": "a", "name": "a", "version": "1"})", JsonErrorKind::duplicate_field,
         "`name`"},
        {"uuid twice after null", R"({"name": "a", "uuid": null, "uuid": "u", "version": "1"})",
         JsonErrorKind::duplicate_field, "`uuid`"},
        {"duplicate before the value is read", R"({"name": "a", "version": "1", "init": [], "init": 5})",
         JsonErrorKind::duplicate_field, "`init`"},
        {"name null", R"({"name": null, "version": "1"})", JsonErrorKind::invalid_type, "null"},
        {"version number", R"({"name": "a", "version": 1})", JsonErrorKind::invalid_type, "integer `1`"},
        {"auto_update null", R"({"name": "a", "version": "1", "auto_update": null})", JsonErrorKind::invalid_type,
         "a boolean"},
        {"auto_update string", R"({"name": "a", "version": "1", "auto_update": "false"})",
         JsonErrorKind::invalid_type, "string \"false\""},
        {"auto_update zero", R"({"name": "a", "version": "1", "auto_update": 0})", JsonErrorKind::invalid_type,
         "integer `0`"},
        {"keywords as a string", R"({"name": "a", "version": "1", "keywords": "k"})", JsonErrorKind::invalid_type,
         "a sequence"},
        {"keyword not a string", R"({"name": "a", "version": "1", "keywords": ["k", 1]})",
         JsonErrorKind::invalid_type, "integer `1`"},
        {"dependency map null", R"({"name": "a", "version": "1", "dependencies-core": null})",
         JsonErrorKind::invalid_type, "a map"},
        {"dependency version number", R"({"name": "a", "version": "1", "dependencies-sys": {"x": 1}})",
         JsonErrorKind::invalid_type, "integer `1`"},
        {"test-dependency inner map not a map", R"({"name": "a", "version": "1", "test-dependency": {"core": []}})",
         JsonErrorKind::invalid_type, "sequence"},
        {"export of neither shape", R"({"name": "a", "version": "1", "exports": {"e": 5}})",
         JsonErrorKind::unmatched_variant, "data did not match any variant of untagged enum Raw"},
        {"checksum without size", R"({"name": "a", "version": "1", "checksums": {"f": {"sha256": "x"}}})",
         JsonErrorKind::missing_field, "`size`"},
        {"malformed foreign member", R"({"name": "a", "version": "1", "targets": [1, 2})", JsonErrorKind::syntax, ""},
        {"trailing comma", R"({"name": "a", "version": "1",})", JsonErrorKind::syntax, ""},
        {"empty array form", "[]", JsonErrorKind::invalid_length, "invalid length 0, expected struct TovikConfig with 20 elements"},
        {"array of one", R"(["a"])", JsonErrorKind::invalid_length, "invalid length 2, expected struct TovikConfig with 20 elements"},
        {"array of name and uuid", R"(["a", null])", JsonErrorKind::invalid_length, "invalid length 2"},
        {"array of twenty-one", array_form_of_twenty_one(), JsonErrorKind::trailing_characters, "trailing characters"},
        {"second document", R"({"name": "a", "version": "1"} {})", JsonErrorKind::trailing_characters, ""},
        {"comma after document", R"({"name": "a", "version": "1"},)", JsonErrorKind::trailing_characters, ""},
        {"invalid UTF-8 in a string", "{\"name\": \"\xC3\x28\", \"version\": \"1\"}", JsonErrorKind::syntax, ""},
        {"raw control character in a string", "{\"name\": \"a\x01\", \"version\": \"1\"}", JsonErrorKind::syntax, ""},
        {"lone surrogate escape", R"({"name": "\ud800", "version": "1"})", JsonErrorKind::syntax, ""},
    };
    for (const auto& c : cases) {
        // Adds the row's label to any failure reported in this pass, since all rows share the same
        // assertion line.
        SCOPED_TRACE(c.label);
        expect_json_failure(parse_manifest_json(c.text), c.kind, c.fragment, true);
    }
}

TEST(ManifestReading, TrailingWhiteSpaceIsAccepted) {
    // Newline, carriage return, space and tab are the four white space characters of JSON.
    // Anything else after the document, such as a comma, is refused as trailing_characters.
    EXPECT_TRUE(parse_manifest_json("{\"name\": \"a\", \"version\": \"1\"}\n\r\n  \t"));
}

TEST(ManifestReading, NestingLimitHoldsInsideSkippedMembers) {
    // The manifest object is the first level; 126 more nest inside it.
    const std::string prefix = R"({"name": "a", "version": "1", "deep": )";
    // With the object, 126 arrays make 127 levels, the deepest accepted. One more array makes 128
    // and fails, although the member is foreign and its value would be thrown away.
    EXPECT_TRUE(parse_manifest_json(prefix + nested_arrays(126) + "}"));
    expect_json_failure(parse_manifest_json(prefix + nested_arrays(127) + "}"), JsonErrorKind::syntax, "recursion", true);
}

TEST(ManifestReading, ErrorsCarryLineAndColumn) {
    auto result = parse_manifest_json("{\n  \"name\": \"a\",\n  \"version\": 7\n}");
    ASSERT_FALSE(result);
    EXPECT_EQ(json_error_line(result.error()), 3);
    // Columns start at 1. On the third line two blanks, the nine characters of the quoted key, the
    // colon and a blank take columns 1 to 13, so the 7 stands in column 14.
    EXPECT_EQ(json_error_column(result.error()), 14);
    EXPECT_NE(result.error().chain().find("at line 3 column 14"), std::string::npos) << result.error().chain();

    // Columns count characters, not bytes.
    auto chinese = parse_manifest_json("{\"name\": \"插件\", \"x\": ]");
    ASSERT_FALSE(chinese);
    // The closing bracket is the 21st character. Each of the two Chinese characters takes three
    // bytes in UTF-8, so a byte count would give 25.
    EXPECT_EQ(json_error_column(chinese.error()), 21);
}
