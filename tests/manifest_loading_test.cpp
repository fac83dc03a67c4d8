/*
 * Checks that load_manifest_checked reports a path it cannot read as an error with code 3 and a
 * message naming that path. A nonexistent file, bytes that are not UTF-8 and a directory all take
 * this route.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "manifest/manifest_loading.hpp"
#include "support/temp_dir.hpp"

using namespace tovik;
using tovik::testing::TempDir;

namespace {

std::filesystem::path write_file(const TempDir& dir, const std::string& content) {
    const auto path = dir.path() / "tovik.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller loads it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TovikError load_failure(const std::filesystem::path& path, bool manifest_only = false) {
    auto loaded = load_manifest_checked(path, manifest_only);
    EXPECT_FALSE(loaded.has_value());
    // A load that wrongly succeeds yields a default TovikError, so error() is not called on a
    // success.
    return loaded ? TovikError{} : loaded.error();
}

}  // namespace

TEST(ManifestLoading, ReadFailuresAreDataErrors) {
    TempDir dir;
    const auto missing = dir.path() / "nope.json";
    EXPECT_EQ(load_failure(missing),
              (TovikError{3, "读取 " + missing.string() + " 失败: No such file or directory (os error 2)"}));

    // Not UTF-8: the read message, not the parse message.
    const auto latin1 = write_file(dir, "{\"name\": \"caf\xe9\"}");
    const TovikError bad_text = load_failure(latin1);
    EXPECT_EQ(bad_text.code, 3);
    EXPECT_TRUE(bad_text.message.starts_with("读取 " + latin1.string() + " 失败: ")) << bad_text.message;

    const TovikError folder = load_failure(dir.path());
    EXPECT_EQ(folder.code, 3);
    EXPECT_TRUE(folder.message.starts_with("读取 " + dir.path().string() + " 失败: ")) << folder.message;
}
