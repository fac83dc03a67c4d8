/*
 * Runs load_manifest_checked on real files in a scratch directory and follows its stages in order:
 * read, parse, validate. A failure at a stage ends the load with code 3 and a message that tells
 * which stage refused the file. The last test checks that a successful load hands back the texts
 * unaltered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "manifest/manifest_loading.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using tovik::testing::ScratchDir;

namespace {

// The file name is fixed, so a second call with the same directory returns the same path. Load one
// manifest before writing the next.
std::filesystem::path write_manifest(const ScratchDir& dir, const std::string& content) {
    const auto path = dir / "tovik.json";
    tovik::testing::write_file(path, content);
    return path;
}

// If the load unexpectedly succeeds, the default TovikError stands in, because error() must not be
// read from a result that holds a value.
TovikError load_failure(const std::filesystem::path& path, bool manifest_only = false) {
    auto loaded = load_manifest_checked(path, manifest_only);
    EXPECT_FALSE(loaded.has_value());
    return loaded ? TovikError{} : loaded.error();
}

}  // namespace

TEST(ManifestLoading, ReadFailuresAreDataErrors) {
    ScratchDir dir;
    const auto missing = dir.path() / "nope.json";
    EXPECT_EQ(load_failure(missing),
              (TovikError{3, "读取 " + missing.string() + " 失败: No such file or directory (os error 2)"}));

    // Not UTF-8: the read message, not the parse message.
    const auto latin1 = write_manifest(dir, "{\"name\": \"caf\xe9\"}");
    // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows it. Only the start of the
    // message is compared, leaving the reason after it open.
    const TovikError bad_text = load_failure(latin1);
    EXPECT_EQ(bad_text.code, 3);
    EXPECT_TRUE(bad_text.message.starts_with("读取 " + latin1.string() + " 失败: ")) << bad_text.message;

    // A directory exists but cannot be read as a file, so it fails in the same stage as the
    // missing path.
    const TovikError folder = load_failure(dir.path());
    EXPECT_EQ(folder.code, 3);
    EXPECT_TRUE(folder.message.starts_with("读取 " + dir.path().string() + " 失败: ")) << folder.message;
}

TEST(ManifestLoading, ParseFailuresNameThePathAndPosition) {
    ScratchDir dir;
    const std::string prefix = "解析 " + (dir.path() / "tovik.json").string() + " 失败: ";
    const std::string cases[] = {
        "\xEF\xBB\xBF{\"name\": \"a\", \"version\": \"1\"}",  // byte-order mark
        "{\"version\": \"1\"}",                               // missing name
        "{\"name\": \"a\", \"name\": \"b\", \"version\": \"1\"}",
        "{\"name\": \"a\", \"version\": \"1\"} x",
        "",
    };
    // Even the empty file and the missing name, which have no single offending character, must
    // report a position.
    for (const std::string& content : cases) {
        const TovikError error = load_failure(write_manifest(dir, content));
        EXPECT_EQ(error.code, 3);
        EXPECT_TRUE(error.message.starts_with(prefix)) << error.message;
        EXPECT_NE(error.message.find(" at line "), std::string::npos) << error.message;
    }
}

TEST(ManifestLoading, ValidatesAfterParsing) {
    ScratchDir dir;
    // Name, version and type are all unusable here, yet the parser accepts them, null type
    // included. Validation then reports the name alone.
    const auto blank_name = write_manifest(dir, R"({"name": "   ", "version": "", "type": null})");
    EXPECT_EQ(load_failure(blank_name), (TovikError{3, "tovik.json 缺少 name"}));

    const auto no_exports = write_manifest(dir, R"({"name": "demo", "version": "1.0.0", "type": "core"})");
    EXPECT_EQ(load_failure(no_exports).message,
              "tovik.json 缺少 exports / platform-exports；需求 / 训练 / 纯依赖类包请使用 --manifest-only");
    // The same file that was just refused loads once manifest_only waives the exports rule.
    auto manifest_only = load_manifest_checked(no_exports, true);
    ASSERT_TRUE(manifest_only) << manifest_only.error().message;
    EXPECT_EQ(manifest_only->name, "demo");
}

TEST(ManifestLoading, ReturnsTheManifestAsParsed) {
    ScratchDir dir;
    const auto path = write_manifest(dir, R"({
  "name": " demo ",
  "version": "1.0.0",
  "type": " App ",
  "extra": {"kept": [1, 2]},
  "test-dependency": {" Plugins ": {"p": "^1"}}
})");
    // There are no exports and manifest_only is false, so this passes because " App " counts as
    // app when compared. The trimming and case folding serve the comparison and must not leak into
    // the returned manifest.
    auto manifest = load_manifest_checked(path, false);
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->name, " demo ");
    EXPECT_EQ(manifest->type, " App ");
    EXPECT_TRUE(manifest->test_dependency.contains(" Plugins "));
}
