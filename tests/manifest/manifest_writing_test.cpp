/*
 * Serializes manifests with serialize_manifest_pretty and compares the text exactly, whole or in
 * fragments. The tests hold the layout steady: fixed member order, two blanks of indent per level,
 * and map entries in an order that does not depend on the source document. One test also parses
 * the output again to show that nothing is lost on the way.
 */
#include <gtest/gtest.h>

#include "manifest/pretty_json_writer.hpp"
#include "manifest/tovik_config.hpp"

using namespace tovik;

namespace {

// The writer is bound to out and fills it during serialization, so out has to exist before the
// writer.
std::string written(const TovikConfig& manifest) {
    std::string out;
    PrettyJsonWriter writer(out);
    serialize_manifest_pretty(manifest, writer);
    return out;
}

}  // namespace

TEST(ManifestWriting, AllTwentyKeysAlwaysInDeclarationOrder) {
    // Three members in scrambled order must still yield all twenty. Unset optional texts appear as
    // null, empty lists and maps stay on one line, and no newline follows the last brace.
    auto manifest = parse_manifest_json(R"({"type": "core", "version": "1", "name": "a"})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(written(*manifest),
              "{\n"
              "  \"name\": \"a\",\n"
              "  \"uuid\": null,\n"
              "  \"version\": \"1\",\n"
              "  \"description\": null,\n"
              "  \"keywords\": [],\n"
              "  \"author\": null,\n"
              "  \"type\": \"core\",\n"
              "  \"license\": null,\n"
              "  \"dependencies-core\": {},\n"
              "  \"dependencies-sys\": {},\n"
              "  \"dependencies-web\": {},\n"
              "  \"dependencies-design-plugins\": {},\n"
              "  \"dependencies-design-soft\": {},\n"
              "  \"dependencies-model\": {},\n"
              "  \"test-dependency\": {},\n"
              "  \"exports\": {},\n"
              "  \"platform-exports\": {},\n"
              "  \"init\": [],\n"
              "  \"auto_update\": true,\n"
              "  \"checksums\": {}\n"
              "}");
}

TEST(ManifestWriting, NestedMapsEntriesAndChecksums) {
    TovikConfig manifest;
    manifest.name = "p";
    manifest.version = "2";
    manifest.keywords = {"k"};
    // Pairs an empty inner map with a filled one, since the first must stay "{}" on its line while
    // the second is spread over several.
    manifest.test_dependency = {{"core", {}}, {"web", {{"w", "1"}}}};
    manifest.exports = {{"main", {"bin/p.exe", std::nullopt}}};
    manifest.platform_exports = {{"linux", {{"main", {"p.bin", "dd"}}}}, {"macos", {}}};
    // Differs from the default, so the read-back below would notice if the member were lost.
    manifest.auto_update = false;
    manifest.checksums = {{"bin/p.exe", {"ab", 5, true, 4}}};
    const std::string text = written(manifest);
    EXPECT_NE(text.find("  \"keywords\": [\n    \"k\"\n  ],\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"test-dependency\": {\n    \"core\": {},\n    \"web\": {\n      \"w\": \"1\"\n    }\n  },\n"),
              std::string::npos)
        << text;
    // An export without sha256 leaves the key out altogether, unlike the manifest's own optional
    // texts, which are written as null.
    EXPECT_NE(text.find("  \"exports\": {\n    \"main\": {\n      \"file\": \"bin/p.exe\"\n    }\n  },\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  \"platform-exports\": {\n    \"linux\": {\n      \"main\": {\n        \"file\": \"p.bin\",\n"
                        "        \"sha256\": \"dd\"\n      }\n    },\n    \"macos\": {}\n  },\n"),
              std::string::npos)
        << text;
    // Checksums is the last member, so the fragment runs to the end of the document with no comma
    // after its brace.
    EXPECT_NE(text.find("  \"checksums\": {\n    \"bin/p.exe\": {\n      \"sha256\": \"ab\",\n      \"size\": 5,\n"
                        "      \"sampled\": true,\n      \"sample_bytes\": 4\n    }\n  }\n}"),
              std::string::npos)
        << text;

    // What is written reads back to the same manifest, and writing is stable.
    auto back = parse_manifest_json(text);
    ASSERT_TRUE(back) << back.error().chain();
    // Holds for the export without sha256 because an absent key reads back as nullopt.
    EXPECT_EQ(*back, manifest);
    EXPECT_EQ(written(*back), text);
}

TEST(ManifestWriting, MapMembersComeOutInTheSameOrderWhateverTheDocumentOrder) {
    auto first = parse_manifest_json(R"({"name": "a", "version": "1", "dependencies-core": {"b": "1", "a": "2", "c": "3"}})");
    auto second = parse_manifest_json(R"({"name": "a", "version": "1", "dependencies-core": {"c": "3", "a": "2", "b": "1"}})");
    ASSERT_TRUE(first && second);
    // The two outputs are compared with each other, so the test demands one stable order without
    // saying which.
    EXPECT_EQ(written(*first), written(*second));
}
