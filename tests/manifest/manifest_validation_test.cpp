/*
 * Calls validate_manifest on manifests built in memory, so no file or JSON is involved. Each test
 * starts from a manifest that passes, alters it step by step and checks which message, if any,
 * comes back. Together they fix the order of the rules: name, version, type, then exports, then
 * the keys of test_dependency.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "manifest/manifest_loading.hpp"

using namespace tovik;

namespace {

const std::string no_exports =
    "tovik.json 缺少 exports / platform-exports；需求 / 训练 / 纯依赖类包请使用 --manifest-only";

TovikConfig valid_manifest() {
    TovikConfig manifest;
    manifest.name = "demo";
    manifest.version = "1.0.0";
    manifest.type = "core";
    manifest.exports["main"] = ExportEntry{"demo.exe", std::nullopt};
    return manifest;
}

// Returns nullopt for an accepted manifest and the message otherwise, checking the shared error
// code 3 on the way.
std::optional<std::string> failure(const TovikConfig& manifest, bool manifest_only = false) {
    auto result = validate_manifest(manifest, manifest_only);
    if (result) return std::nullopt;
    EXPECT_EQ(result.error().code, 3);
    return result.error().message;
}

}  // namespace

TEST(ManifestValidation, BlankRequiredTextsInOrder) {
    // Confirms the starting point passes, so the refusals below stem from the changes made to it.
    EXPECT_EQ(failure(valid_manifest()), std::nullopt);

    TovikConfig manifest = valid_manifest();
    manifest.name = "   ";
    // U+3000 is the ideographic space: blankness covers Unicode white space, not just ASCII.
    manifest.version = "\u3000";
    manifest.type = std::nullopt;
    EXPECT_EQ(failure(manifest), "tovik.json 缺少 name");  // only the first failure is reported
    manifest.name = "\u3000";
    EXPECT_EQ(failure(manifest), "tovik.json 缺少 name");
    manifest.name = "demo";
    EXPECT_EQ(failure(manifest), "tovik.json 缺少 version");
    manifest.version = "\t1.0.0 ";  // not trimmed, only tested for blankness
    EXPECT_EQ(failure(manifest), "tovik.json 缺少 type");
    manifest.type = "\u2028";
    EXPECT_EQ(failure(manifest), "tovik.json 缺少 type");
    manifest.type = "unknown-word";  // not matched against the package types
    EXPECT_EQ(failure(manifest), std::nullopt);
}

TEST(ManifestValidation, ExportsRule) {
    TovikConfig manifest = valid_manifest();
    manifest.exports.clear();
    EXPECT_EQ(failure(manifest), no_exports);
    EXPECT_EQ(failure(manifest, true), std::nullopt);

    // The app type needs no exports, and it is recognised after trimming, U+3000 included, and
    // without regard to case.
    for (const char* app : {"app", " App ", "APP", "\u3000app"}) {
        manifest.type = app;
        EXPECT_EQ(failure(manifest), std::nullopt) << app;
    }
    // The whole word must match; beginning with "app" is not enough.
    manifest.type = "apps";
    EXPECT_EQ(failure(manifest), no_exports);

    manifest.platform_exports["windows"] = {};  // only the outer maps count
    EXPECT_EQ(failure(manifest), std::nullopt);
}

TEST(ManifestValidation, TestDependencyKeys) {
    TovikConfig manifest = valid_manifest();
    // Keys are compared trimmed and without regard to case, so "Plugins" and " system " are both
    // known.
    manifest.test_dependency["Plugins"] = {{"p", "1"}};
    manifest.test_dependency[" system "] = {};
    manifest.test_dependency["designsoft"] = {};
    EXPECT_EQ(failure(manifest), std::nullopt);

    // App is a valid manifest type but not a valid key here. The message quotes the key untrimmed,
    // hence the two blanks after the colon.
    manifest.test_dependency[" app "] = {};
    EXPECT_EQ(failure(manifest), "test-dependency 包含未知包类型:  app ");

    manifest.test_dependency.clear();
    // Inserted first but not reported: the visit follows key order, not insertion order.
    manifest.test_dependency["zzz"] = {};
    manifest.test_dependency["aaa"] = {};
    EXPECT_EQ(failure(manifest), "test-dependency 包含未知包类型: aaa");  // one only, the first visited

    manifest.exports.clear();  // the exports rule comes first
    EXPECT_EQ(failure(manifest), no_exports);
}
