/*
 * Tests the steps between a store manifest and a verified build: choosing the export for a
 * platform, forming the store keys, refusing an unusable download folder and comparing a file's
 * SHA-256. No store is set up, so the download case must fail before it needs one.
 */
#include <cctype>

#include <gtest/gtest.h>

#include "base/console.hpp"
#include "integrity/sha256.hpp"
#include "support/scratch_dir.hpp"
#include "update/self_update_store.hpp"

namespace tovik {
namespace {

// Fills only the general exports; platform_exports stays empty, so selection for a platform has to
// fall back to the general ones unless a test adds some.
TovikConfig manifest_with(ExportsMap exports) {
    TovikConfig manifest;
    manifest.name = "tovik";
    manifest.version = "0.4.0";
    manifest.exports = std::move(exports);
    return manifest;
}

TEST(ToolExportChoice, ProgramFileWinsOverOthers) {
    struct Case {
        const char* what;
        ExportsMap exports;
        std::string chosen;
    };
    // The program is listed second where there is one, so taking the first entry would fail.
    // "TOVIK.EXE" matches regardless of case but comes back as written, since the name goes into a
    // store key.
    const Case cases[] = {
        {"program in capitals", {{"a", {"notes.txt", {}}}, {"b", {"TOVIK.EXE", {}}}}, "TOVIK.EXE"},
        {"name without a dot", {{"a", {"notes.txt", {}}}, {"b", {"tovik", {}}}}, "tovik"},
        {"no program: the first", {{"a", {"notes.txt", {}}}, {"b", {"readme.md", {}}}}, "notes.txt"},
        {"single text file", {{"a", {"notes.txt", {}}}}, "notes.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto entry = select_tool_exports_for_platform(manifest_with(c.exports), "windows");
        ASSERT_TRUE(entry) << entry.error().chain();
        EXPECT_EQ(entry->file, c.chosen);
    }
}

TEST(ToolExportChoice, PlatformWithoutExportsFails) {
    auto manifest = manifest_with({});
    manifest.platform_exports["linux"] = {{"a", {"tovik", {}}}};
    // With exports for linux only, the platform is reported missing, in the caller's own spelling;
    // with no exports at all, the manifest is blamed instead.
    EXPECT_EQ(select_tool_exports_for_platform(manifest, "Windows").error().chain(), "tovik 未发布平台 Windows");
    EXPECT_EQ(select_tool_exports_for_platform(manifest_with({}), "windows").error().chain(), "tovik 清单没有导出文件");
    // The platform is normalised before the lookup.
    EXPECT_EQ(select_tool_exports_for_platform(manifest, " Linux ").value().file, "tovik");
}

TEST(ToolArtifactKeys, BuiltFromPrefixVersionPlatformAndFile) {
    EXPECT_EQ(tool_artifact_key("0.4.0", "windows", "tovik.exe"), "core/tovik/0.4.0/windows/tovik.exe");
    // The suffix is added to the whole file name, so ".exe" stays in front of ".sha256".
    EXPECT_EQ(tool_artifact_checksum_key("0.4.0", "windows", "tovik.exe"), "core/tovik/0.4.0/windows/tovik.exe.sha256");
}

TEST(ToolDownload, WorkingFolderThatIsNoTextIsRefusedBeforeAnythingIsMade) {
    testing::ScratchDir dir;
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, yet a Linux file name may hold them.
    const auto folder = dir / "\xff\xfe";
    std::filesystem::create_directory(folder);
    auto r = download_tool_binary_from_s3(std::nullopt, "0.4.0", "linux", "tovik", folder / ".tovik.download.1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "临时目录路径不是有效 UTF-8");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(FileSha256Hex, ComparesWithoutCaseAndAroundBlanks) {
    testing::ScratchDir dir;
    testing::write_file(dir / "tool", "tool bytes");
    const auto digest = sha256_hex("tool bytes");
    std::string upper = digest;
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ScopedConsoleCapture console;

    for (const auto& good : {digest, upper, " \t" + digest + "\n"}) {
        console.clear();
        EXPECT_TRUE(verify_file_sha256_hex(dir / "tool", good)) << good;
        EXPECT_EQ(console.out(), "  SHA-256 校验通过\n");
    }
    // One digit short (63), one too many (65), a well-formed digest of other content, and nothing:
    // a partial match or an empty expectation must not pass.
    for (const auto& bad : {digest.substr(1), digest + "0", sha256_hex("other"), std::string()}) {
        auto r = verify_file_sha256_hex(dir / "tool", bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().chain(), "SHA-256 校验失败: 期望 " + bad + "，实际 " + digest);
    }
    // The digest is right here, so only the absent file can cause the failure, and it is reported
    // as an open error, not a mismatch.
    auto missing = verify_file_sha256_hex(dir / "absent", digest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "打开文件失败: " + (dir / "absent").string());
}

}  // namespace
}  // namespace tovik
