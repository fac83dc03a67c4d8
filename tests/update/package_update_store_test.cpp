/*
 * Runs package updates against a test bucket and checks what they leave behind: files in the
 * application directory, records in tovik.lock, console lines and init jobs. A test stores content
 * either as a chunk set found by its digest or as one object under a plain versioned key, puts a
 * manifest under the key of the package's kind, and then calls update(). The application directory
 * is also the current directory, so the relative "tovik.lock" and app_.path() meet in one place.
 * Lock file, console text and job lists carry over between updates of one test, so tests that
 * update repeatedly clear or rewrite what the next check depends on.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "fetch/large_download.hpp"
#include "update/app_manifest.hpp"
#include "update/app_update.hpp"
#include "update/package_update.hpp"
#include "update/package_store_fixture.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::export_entry;
using testing::manifest_text;
using testing::read_file;
using testing::write_file;

// Looks only at the owner's execute bit and follows links. A path that does not exist also gives
// false, so a test that expects false should first prove that the file is there, as the callers
// here do by reading it.
bool is_executable(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// Adds to the store fixture the two job lists an update fills. Both are handed over whatever the
// kind, so a test can check that jobs arrived in the right list and that the other one stayed
// empty.
class PackageUpdateTest : public testing::PackageStoreTest {
protected:
    // Calls update_package with a dependency built from the arguments. Failures come back as the
    // Result instead of being asserted here, because many tests examine the error's text.
    Result<void> update(DependencyKind kind, const std::string& name, const std::string& requirement = "") {
        return update_package(DeclaredDependency{kind, name, requirement, false}, library_jobs_, web_jobs_);
    }

    // Nothing empties these between two updates of one test. A test that wants to see the jobs of
    // its second update alone must clear them first, or the first update's jobs would still be
    // counted.
    InitJobList library_jobs_;
    InitJobList web_jobs_;
};

// A core package's files go directly into the application directory, at the relative path each
// export names. The second update, with the same manifest still in the store, must recognise the
// recorded version and fetch nothing.
TEST_F(PackageUpdateTest, CorePackageWithTwoFilesInstallsThenStaysCurrent) {
    const std::string tool = "#!/bin/sh\necho tool\n", readme = "read me\n";
    const auto tool_digest = publish(tool), readme_digest = publish(readme);
    put("core/base/tovik.json",
        manifest_text("base", "1.2.0",
                      "\"uuid\": \"u-base\", \"exports\": {\"tool\": " + export_entry("bin/tool.exe", tool_digest) +
                          ", \"readme\": " + export_entry("readme.txt", readme_digest) + "}"));

    auto first = update(DependencyKind::core, "base", "^1.0");
    ASSERT_TRUE(first) << first.error().chain() << "\n" << out();
    EXPECT_EQ(read_file(app_.path() / "bin/tool.exe"), tool);
    EXPECT_EQ(read_file(app_.path() / "readme.txt"), readme);
    EXPECT_TRUE(is_executable(app_.path() / "bin/tool.exe"));
    EXPECT_FALSE(is_executable(app_.path() / "readme.txt"));
    // The manifest lists "tool" first, yet "readme" is expected first, both in the printed map and
    // in the downloads: exports are handled in the order of their names. The check allows other
    // lines in between but no change of order.
    EXPECT_TRUE(printed_in_order({
        "更新核心包: base (声明版本 ^1.0)",
        "  从 S3 获取: core/base/tovik.json",
        "  远程版本: 1.2.0",
        "  平台: windows",
        "  导出文件: {\"readme\": ExportEntry { file: \"readme.txt\", sha256: Some(\"" + readme_digest +
            "\") }, \"tool\": ExportEntry { file: \"bin/tool.exe\", sha256: Some(\"" + tool_digest + "\") }}",
        "  下载: core/base/1.2.0/readme.txt -> " + app_dir_ + "/readme.txt",
        "  下载完成: readme.txt",
        "  下载: core/base/1.2.0/bin/tool.exe -> " + app_dir_ + "/bin/tool.exe",
        "  下载完成: bin/tool.exe",
        "  锁文件已更新: tovik.lock",
        "  更新完成: base v1.2.0",
    }));
    // The record keeps the installed version "1.2.0" and the declared "^1.0" side by side. Its
    // loader pairs each export's name with its file, again sorted by name.
    EXPECT_EQ(lock_records(), (std::vector<PackageLock>{{"base", "u-base", "1.2.0", "^1.0", "core",
                                                          {{"readme", "readme.txt"}, {"tool", "bin/tool.exe"}}}}));
    EXPECT_TRUE(library_jobs_.empty() && web_jobs_.empty());

    // Without this the searches below would find the first update's download lines.
    console_.clear();
    const auto lock_before = read_file("tovik.lock");
    ASSERT_TRUE(update(DependencyKind::core, "base", "^1.0"));
    EXPECT_TRUE(printed_in_order({"  平台: windows", "  已是最新版本 (v1.2.0)，跳过下载"}));
    // The colon matters: the line about being current ends in the same word for download but has
    // no colon after it, so only a real download line would match.
    EXPECT_EQ(out().find("下载:"), std::string::npos) << out();
    EXPECT_EQ(read_file("tovik.lock"), lock_before);
}

// The decision rests on the version in the lock file against the one in the manifest, not on the
// files present. Each round removes readme.txt beforehand, and when the versions say "current" it
// is not brought back.
TEST_F(PackageUpdateTest, LockedVersionDecidesWhetherToDownload) {
    struct Case {
        const char* locked;
        const char* offered;
        bool downloads;
        const char* current_line;
    };
    // A leading ^ or ~ in the locked version is ignored, and a newer locked version is kept, so
    // 2.0.0 is not replaced by 1.2.0. Numbers compare as numbers: 1.10.0 is newer than 1.2.0,
    // although as text it would sort before it. When either side is not a full three-part version,
    // as with "latest" or "1.2", the package is downloaded.
    const Case cases[] = {
        {"^1.2.0", "1.2.0", false, "  已是最新版本 (v1.2.0)，跳过下载\n"},
        {"~1.2.0", "1.2.0", false, "  已是最新版本 (v1.2.0)，跳过下载\n"},
        {"2.0.0", "1.2.0", false, "  已是最新版本 (v2.0.0)，跳过下载\n"},
        {"1.2.0", "1.10.0", true, ""},
        {"latest", "1.2.0", true, ""},
        {"1.2.0", "1.2", true, ""},
    };
    // One publication serves every offered version, because a chunk set is keyed by its content's
    // digest and not by package or version.
    const auto digest = publish("readme");
    for (const auto& c : cases) {
        put("core/doc/tovik.json",
            manifest_text("doc", c.offered, "\"exports\": {\"r\": " + export_entry("readme.txt", digest) + "}"));
        // Written anew in each round, since a round that downloads replaces the record and the
        // next case needs its own locked version.
        write_file("tovik.lock", std::string("{\"package\": [{\"name\": \"doc\", \"version\": \"") + c.locked +
                                     "\", \"type\": \"core\", \"loader\": []}]}");
        // With the file gone, its presence after the update tells whether a download took place.
        fs::remove(app_.path() / "readme.txt");
        console_.clear();
        ASSERT_TRUE(update(DependencyKind::core, "doc")) << c.locked << " " << c.offered;
        EXPECT_EQ(fs::exists(app_.path() / "readme.txt"), c.downloads) << c.locked << " vs " << c.offered;
        if (c.downloads) EXPECT_EQ(out().find("已是最新版本"), std::string::npos) << out();
        else EXPECT_NE(out().find(c.current_line), std::string::npos) << out();
    }
}

// A package that has only "platform-exports" can be installed just on the platforms it lists. With
// the fixture's "windows" the update ends in an error, and the same manifest works once the
// platform is "linux".
TEST_F(PackageUpdateTest, ExportsOfThePlatformOnly) {
    const auto digest = publish("linux build");
    put("core/native/tovik.json",
        manifest_text("native", "1.0.0",
                      "\"platform-exports\": {\"linux\": {\"bin\": " + export_entry("native.bin", digest) + "}}"));
    auto missing = update(DependencyKind::core, "native");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(), "包 native 未发布平台 windows");

    // Overrides the fixture's platform for the rest of this test. As a local it is destroyed
    // before the fixture's members, so the two settings are undone in the reverse of the order in
    // which they were made.
    testing::ScopedEnv linux_platform("TOVIK_PLATFORM", std::string("linux"));
    console_.clear();
    ASSERT_TRUE(update(DependencyKind::core, "native"));
    // Files of a platform export have the platform as an extra folder in their store key, here
    // 1.0.0/linux/native.bin, while the installed path has no such folder.
    EXPECT_TRUE(printed_in_order({"  平台: linux", "  下载: core/native/1.0.0/linux/native.bin -> " + app_dir_ +
                                                      "/native.bin"}));
    EXPECT_TRUE(is_executable(app_.path() / "native.bin"));
}

// No exports is a valid state for a core package: nothing is downloaded, but the update completes
// and is recorded.
TEST_F(PackageUpdateTest, CoreWithoutExportsIsRecordedWithAnEmptyLoader) {
    put("core/meta/tovik.json", manifest_text("meta", "0.1.0"));
    ASSERT_TRUE(update(DependencyKind::core, "meta", "latest"));
    EXPECT_TRUE(printed_in_order({"  导出文件: {}", "  更新完成: meta v0.1.0"}));
    // The declared "latest" is not stored as a requirement: the field stays empty, as does the
    // uuid that the manifest does not give.
    EXPECT_EQ(lock_records(), (std::vector<PackageLock>{{"meta", std::nullopt, "0.1.0", std::nullopt, "core", {}}}));
}

// Each kind is tried twice, first with nothing under its key and then with a manifest that cannot
// be accepted, so the two failures have to carry different messages.
TEST_F(PackageUpdateTest, ManifestReadAndParseFailuresNameTheKey) {
    struct Case {
        DependencyKind kind;
        const char* store_key;
        const char* read_failure;
        const char* parse_failure;
    };
    // The core messages name the key without its "core/" folder, while the other kinds name it in
    // full. Whoever changes these texts has to keep that difference.
    const Case cases[] = {
        {DependencyKind::core, "core/p/tovik.json", "获取 p/tovik.json 失败", "解析 p/tovik.json 失败"},
        {DependencyKind::sys, "system/p/tovik.json", "获取 system/p/tovik.json 失败", "解析 system/p/tovik.json 失败"},
        {DependencyKind::web, "webs/p/tovik.json", "获取 webs/p/tovik.json 失败", "解析 webs/p/tovik.json 失败"},
        {DependencyKind::model, "models/p/tovik.json", "获取 models/p/tovik.json 失败", "解析 models/p/tovik.json 失败"},
    };
    for (const auto& c : cases) {
        fs::remove_all(app_.path() / "libary");
        auto missing = update(c.kind, "p");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().outermost(), c.read_failure);
        // This is well-formed JSON that lacks a version. The parse failure therefore comes from
        // the required member, and the error chain has to name it.
        put(c.store_key, "{\"name\": \"p\"}");
        auto broken = update(c.kind, "p");
        ASSERT_FALSE(broken);
        EXPECT_EQ(broken.error().outermost(), c.parse_failure);
        EXPECT_NE(broken.error().chain().find("version"), std::string::npos) << broken.error().chain();
    }
    // None of the eight failed updates may leave a lock file behind.
    EXPECT_FALSE(fs::exists("tovik.lock"));
}

// Covers the full path of a system library: the library itself goes into the shared "libary"
// folder, while its init script and a copy of its manifest go into a subfolder named after the
// package. Scripts are kept apart because several packages share the outer folder.
TEST_F(PackageUpdateTest, SystemLibraryWithInitScript) {
    // The literal is split because a hex escape takes in every hex digit that follows. In one
    // piece, the E of "ELF" would join the escape and give a value too large for a char.
    const std::string library = "\x7f" "ELF fresh library", setup = "{\"requests\": []}";
    const auto library_digest = sha256_hex(library);
    // Not published as a chunk set: the file comes from its plain key, named after the library.
    put("system/zlib/1.0.0/libz.dll", library);
    // The script is published as a chunk set while the library has only its plain object, so a
    // single update goes through both ways of fetching.
    const auto setup_digest = publish(setup);
    const std::string manifest = manifest_text(
        "zlib", "1.0.0",
        "\"uuid\": \"u-zlib\", \"init\": [\"./setup.json\"], \"exports\": {\"lib\": " +
            export_entry("libz.so", library_digest) + ", \"setup\": " + export_entry("setup.json", setup_digest) + "}");
    // The text is kept in a variable because the copy saved beside the script is later compared
    // with it byte for byte.
    put("system/zlib/tovik.json", manifest);
    // An older library under the name the setup loader opens.
    fs::create_directories(app_.path() / "libary");
    // The older file's presence is what makes the update write the library under this second name
    // too. Without such a file only libz.so would appear.
    write_file(app_.path() / "libary/libz.dll", "stale library");

    auto updated = update(DependencyKind::sys, "zlib", "1.0.0");
    ASSERT_TRUE(updated) << updated.error().chain() << "\n" << out();
    const fs::path lib = app_.path() / "libary";
    // The export is called libz.so, but its object is stored as libz.dll. The fresh bytes must end
    // up under both names, and the script must appear only in the package's own subfolder.
    EXPECT_EQ(read_file(lib / "libz.so"), library);
    EXPECT_EQ(read_file(lib / "libz.dll"), library);
    EXPECT_FALSE(fs::exists(lib / "setup.json"));
    EXPECT_EQ(read_file(lib / "zlib/setup.json"), setup);
    EXPECT_EQ(read_file(lib / "zlib/tovik.json"), manifest);
    EXPECT_TRUE(printed_in_order({
        "更新系统库: zlib (声明版本 1.0.0)",
        "  从 S3 获取: system/zlib/tovik.json",
        "  下载: system/zlib/1.0.0/libz.dll -> " + app_dir_ + "/libary/libz.so",
        "  下载完成: libz.so",
        "  下载: system/zlib/1.0.0/setup.json -> " + app_dir_ + "/libary/zlib/setup.json",
        "  下载完成: setup.json",
        "  已保存包清单: " + app_dir_ + "/libary/zlib/tovik.json",
        "  锁文件已更新: tovik.lock",
        "  系统库更新完成: zlib v1.0.0",
    }));
    // The third text of the "lib" entry records that this install also wrote libz.dll, which marks
    // that name as belonging to zlib. The script's path is relative to the "libary" folder, hence
    // the "zlib/" in front.
    EXPECT_EQ(lock_records(), (std::vector<PackageLock>{{"zlib", "u-zlib", "1.0.0", "1.0.0", "sys",
                                                          {{"lib", "libz.so", "libz.dll"}, {"setup", "zlib/setup.json"}}}}));
    // The job holds the package's folder and the script names relative to it, and it arrives in
    // the library list only.
    EXPECT_EQ(library_jobs_, (InitJobList{{"zlib", InitScriptJob{app_dir_ + "/libary/zlib", {"./setup.json"}}}}));
    EXPECT_TRUE(web_jobs_.empty());

    // The same version again: only the manifest is saved.
    console_.clear();
    // The first install left a job here, which would hide whether the second update added one.
    library_jobs_.clear();
    const auto lock_before = read_file("tovik.lock");
    ASSERT_TRUE(update(DependencyKind::sys, "zlib", "1.0.0"));
    EXPECT_TRUE(printed_in_order({"  已是最新版本 (v1.0.0)，跳过下载", "  已保存包清单: " + app_dir_ + "/libary/zlib/tovik.json"}));
    EXPECT_EQ(out().find("下载:"), std::string::npos);
    EXPECT_EQ(read_file("tovik.lock"), lock_before);
    // An update that finds its version current still saves the manifest but hands back no job, so
    // init scripts are not run again for an unchanged package.
    EXPECT_TRUE(library_jobs_.empty());
}

// The refresh of the second name must not depend on how the library was fetched, so both ways are
// tried with the same package and version.
TEST_F(PackageUpdateTest, TheLoadersNameOfALibraryGetsTheFreshBytes) {
    const fs::path lib = app_.path() / "libary";
    // The two rounds use different contents and so different digests. The chunk set published in
    // the first round therefore cannot serve the second, which has to read the plain object.
    for (const bool chunk_set : {true, false}) {
        const std::string library = chunk_set ? "published as chunks" : "published as one object";
        if (chunk_set) publish(library);
        else put("system/png/1.0.0/libpng.dll", library);
        put("system/png/tovik.json",
            manifest_text("png", "1.0.0", "\"exports\": {\"lib\": " + export_entry("libpng.so", sha256_hex(library)) + "}"));
        fs::create_directories(lib);
        write_file(lib / "libpng.dll", "older library");
        // The version is 1.0.0 in both rounds. With the record still there, the second round would
        // count as current and download nothing.
        fs::remove("tovik.lock");

        auto updated = update(DependencyKind::sys, "png");
        ASSERT_TRUE(updated) << updated.error().chain();
        EXPECT_EQ(read_file(lib / "libpng.so"), library);
        EXPECT_EQ(read_file(lib / "libpng.dll"), library) << (chunk_set ? "chunk set" : "plain object");
    }
    // Without an older file nothing is added under the loader's name.
    fs::remove_all(lib);
    fs::remove("tovik.lock");
    // Uses the manifest and the plain object left by the second round. Folder and record are both
    // removed first, so this is a first install with no older libpng.dll to refresh.
    ASSERT_TRUE(update(DependencyKind::sys, "png"));
    EXPECT_TRUE(fs::exists(lib / "libpng.so"));
    EXPECT_FALSE(fs::exists(lib / "libpng.dll"));
}

// The link sits at the working name that belongs to libpng.dll and points to a file outside the
// library folder. If the new bytes were written through that name by following the link, they
// would land in outside.txt.
TEST_F(PackageUpdateTest, TheLoadersNameIsNeverWrittenThroughALinkPlantedBesideIt) {
    const fs::path lib = app_.path() / "libary";
    const std::string library = "fresh library";
    publish(library);
    put("system/png/tovik.json",
        manifest_text("png", "1.0.0", "\"exports\": {\"lib\": " + export_entry("libpng.so", sha256_hex(library)) + "}"));
    fs::create_directories(lib);
    write_file(lib / "libpng.dll", "older library");
    write_file(app_.path() / "outside.txt", "keep me");
    fs::create_symlink(app_.path() / "outside.txt", lib / "libpng.dll.tovik-new");

    auto updated = update(DependencyKind::sys, "png");
    ASSERT_TRUE(updated) << updated.error().chain();
    EXPECT_EQ(read_file(lib / "libpng.dll"), library);
    EXPECT_EQ(read_file(app_.path() / "outside.txt"), "keep me");
    // symlink_status looks at the name itself, so a link left there would be noticed even if its
    // target no longer existed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib / "libpng.dll.tovik-new")));
}

// The copy under the loader's name ("libq.dll" beside "libq.so") is a
// library's only when its install made or refreshed it; otherwise another
// package may bring a library of that name.
TEST_F(PackageUpdateTest, ALoaderNameIsALibrarysOnlyWhenItsInstallMadeTheCopy) {
    const fs::path lib = app_.path() / "libary";
    const std::string library = "library q", other = "library of qb";
    const auto digest = publish(library);
    const auto other_digest = publish(other);
    // qb exports libq.dll under exactly the name that qa's install may or may not have claimed.
    // Whether qb gets in thus shows who owns the name.
    put("system/qb/tovik.json",
        manifest_text("qb", "1.0.0", "\"exports\": {\"lib\": " + export_entry("libq.dll", other_digest) + "}"));
    struct Case {
        const char* what;
        const char* exports;     // qa's export map
        bool older_copy;         // a file under the loader's name was there before qa
        const char* copy;        // the third text of qa's loader entry
        bool refused;
    };
    const std::string lib_export = "{\"lib\": " + export_entry("libq.so", digest) + "}";
    const std::string platform_exports = "\"platform-exports\": {\"windows\": " + lib_export + "}";
    const std::string plain_exports = "\"exports\": " + lib_export;
    // The cases hold pointers into the two strings above, which must stay alive and unchanged for
    // as long as the table is used. The platform export beside an older file is the telling case:
    // the older libq.dll is not refreshed, so it does not become qa's.
    const Case cases[] = {
        {"a platform export", platform_exports.c_str(), false, "", false},
        {"a platform export beside an older file", platform_exports.c_str(), true, "", false},
        {"no older file under the loader's name", plain_exports.c_str(), false, "", false},
        {"an older file refreshed", plain_exports.c_str(), true, "libq.dll", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Folder and records from the round before must go, because both packages stay at 1.0.0
        // and qa's earlier claim on libq.dll would otherwise still count.
        fs::remove_all(lib);
        fs::remove("tovik.lock");
        if (c.older_copy) {
            fs::create_directories(lib);
            write_file(lib / "libq.dll", "older library");
        }
        put("system/qa/tovik.json", manifest_text("qa", "1.0.0", c.exports));
        auto installed = update(DependencyKind::sys, "qa");
        ASSERT_TRUE(installed) << installed.error().chain() << "\n" << out();
        ASSERT_EQ(lock_records().size(), 1u);
        // Here the entry has three texts even when no copy was made, with the third one empty.
        // Ownership is read from the record, so an empty third text leaves libq.dll free for
        // others.
        EXPECT_EQ(lock_records()[0].loader, (std::vector<std::vector<std::string>>{{"lib", "libq.so", c.copy}}));

        auto second = update(DependencyKind::sys, "qb");
        if (c.refused) {
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error().chain(), "包 qb 的文件 libary/libq.dll 属于包 qa，已拒绝安装");
            // A refusal must come before anything is written: the copy still holds qa's bytes. In
            // the accepted cases qb's file takes the name, replacing an older file if there was
            // one.
            EXPECT_EQ(read_file(lib / "libq.dll"), library);
        } else {
            ASSERT_TRUE(second) << second.error().chain();
            EXPECT_EQ(read_file(lib / "libq.dll"), other);
        }
    }
}

// Names compare as on a case-insensitive file system, beyond ASCII: another
// package's "élib.dll" is the installed "Élib.dll", while "strasse.dll" is
// not "straße.dll".
TEST_F(PackageUpdateTest, LibraryNamesCompareWithUnicodeCaseFolding) {
    // Different contents for the two packages, so the final read can tell whose bytes the file
    // holds.
    const auto digest = publish("library e");
    const auto other_digest = publish("library of another package");
    put("system/ea/tovik.json",
        manifest_text("ea", "1.0.0", "\"exports\": {\"e\": " + export_entry("Élib.dll", digest) + ", \"s\": " +
                                         export_entry("straße.dll", digest) + "}"));
    ASSERT_TRUE(update(DependencyKind::sys, "ea"));
    // An empty message means the file is accepted. Full Unicode case folding would turn "ß" into
    // "ss" and make strasse.dll equal to straße.dll, so the last case requires a folding that maps
    // one character to one. It also stands last because it alone leaves eb recorded as installed
    // at 1.0.0.
    const std::pair<const char*, const char*> cases[] = {
        {"élib.dll", "包 eb 的文件 libary/élib.dll 属于包 ea，已拒绝安装"},
        {"ÉLIB.DLL", "包 eb 的文件 libary/ÉLIB.DLL 属于包 ea，已拒绝安装"},
        {"strasse.dll", ""},
    };
    for (const auto& [file, refused] : cases) {
        put("system/eb/tovik.json",
            manifest_text("eb", "1.0.0", "\"exports\": {\"x\": " + export_entry(file, other_digest) + "}"));
        auto second = update(DependencyKind::sys, "eb");
        EXPECT_EQ(second ? "" : second.error().chain(), refused) << file;
    }
    EXPECT_EQ(read_file(app_.path() / "libary/Élib.dll"), "library e");
}

// An init script counts only when it lies in the package's own folder as a real file. The init
// list names four files that differ in just this respect, and one of them qualifies.
TEST_F(PackageUpdateTest, SystemLibraryInitScriptsOnlyFromItsOwnDownloads) {
    const std::string library = "library 2";
    const auto digest = publish(library);
    put("system/codec/tovik.json",
        manifest_text("codec", "2.0.0",
                      "\"init\": [\"setup.json\", \"other.dll\", \"kept.json\", \"gone.json\"], "
                      "\"platform-exports\": {\"windows\": "
                      "{\"lib\": " + export_entry("codec.dll", digest) + "}}"));
    const fs::path lib = app_.path() / "libary";
    // Made by hand before the install, as if an earlier version had already placed kept.json
    // there.
    fs::create_directories(lib / "codec");
    // Another package's files in the shared folder, and a script left by an earlier update.
    write_file(lib / "other.dll", "another package's library");
    write_file(lib / "setup.json", "another package's script");
    write_file(lib / "codec/kept.json", "{}");
    // A link whose target is gone is no script.
    fs::create_symlink("missing.json", lib / "codec/gone.json");

    auto updated = update(DependencyKind::sys, "codec");
    ASSERT_TRUE(updated) << updated.error().chain() << "\n" << out();
    EXPECT_EQ(read_file(lib / "codec.dll"), library);
    EXPECT_EQ(read_file(lib / "other.dll"), "another package's library");
    EXPECT_EQ(read_file(lib / "setup.json"), "another package's script");
    // The library of the same name in the shared folder must not be copied into the package's
    // folder to satisfy the init list.
    EXPECT_FALSE(fs::exists(lib / "codec/other.dll"));
    EXPECT_TRUE(printed_in_order({"  下载: system/codec/2.0.0/windows/codec.dll -> " + app_dir_ + "/libary/codec.dll"}));
    // The three warnings are searched for one by one, so their order among themselves is left
    // open.
    EXPECT_NE(out().find("  警告: init 脚本 other.dll 未下载，跳过\n"), std::string::npos) << out();
    EXPECT_NE(out().find("  警告: init 脚本 setup.json 未下载，跳过\n"), std::string::npos) << out();
    EXPECT_NE(out().find("  警告: init 脚本 gone.json 未下载，跳过\n"), std::string::npos) << out();
    // "kept.json" from the init list becomes "./kept.json" in the job, so scripts written with and
    // without the prefix end up in one form.
    EXPECT_EQ(library_jobs_, (InitJobList{{"codec", InitScriptJob{app_dir_ + "/libary/codec", {"./kept.json"}}}}));
    // The entry has just two texts here, in contrast to a library exported as .so: codec.dll
    // already has the loader's kind of name.
    EXPECT_EQ(lock_records().at(0).loader, (std::vector<std::vector<std::string>>{{"lib", "codec.dll"}}));
}

// The job lists a library's scripts in the order of its init list, while
// every script needs the whole file's digest wherever the list names it.
TEST_F(PackageUpdateTest, SystemLibraryScriptsKeepTheOrderOfTheInitList) {
    const std::string first = "{\"requests\": [1]}", second = "{\"requests\": [2]}";
    const auto first_digest = publish(first), second_digest = publish(second);
    // The flag decides whether z.json gets its digest. The init list starts with z and the export
    // map with a, so a job built in map order would give a different result.
    const auto manifest = [&](bool z_digest) {
        return manifest_text("zfirst", "1.0.0",
                             "\"init\": [\"./z.json\", \"./m.json\", \"a.json\"], \"exports\": {\"a\": " +
                                 export_entry("a.json", second_digest) + ", \"z\": " +
                                 export_entry("z.json", z_digest ? std::optional(first_digest) : std::nullopt) + "}");
    };
    put("system/zfirst/tovik.json", manifest(false));
    auto refused = update(DependencyKind::sys, "zfirst");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(),
              "包 zfirst 的文件 z.json 没有 SHA-256 校验值（库、可执行文件与 init 脚本必须经过校验），未安装任何文件");
    // The file without a digest comes last in the map, yet not even the folder exists: all exports
    // are checked before the first write.
    EXPECT_FALSE(fs::exists(app_.path() / "libary"));

    put("system/zfirst/tovik.json", manifest(true));
    auto updated = update(DependencyKind::sys, "zfirst");
    ASSERT_TRUE(updated) << updated.error().chain() << "\n" << out();
    // z.json comes before a.json, as in the init list. m.json is listed but not exported, so it is
    // left out with a warning and does not stop the update.
    EXPECT_EQ(library_jobs_,
              (InitJobList{{"zfirst", InitScriptJob{app_dir_ + "/libary/zfirst", {"./z.json", "./a.json"}}}}));
    EXPECT_NE(out().find("  警告: init 脚本 m.json 未下载，跳过\n"), std::string::npos) << out();
}

// A library's scripts change only once every file of the new version is in
// place: an update that fails on a later export leaves the installed
// version's scripts, which its kept jobs run, as they were, beside its
// libraries; the next update that succeeds brings the new ones.
TEST_F(PackageUpdateTest, AFailedUpdateLeavesTheInstalledVersionsScripts) {
    const std::string old_script = "{\"requests\": [1]}", new_script = "{\"requests\": [2]}";
    const std::string old_library = "library 1", new_library = "library 2";
    // Only computes digests and stores nothing, so a manifest can promise content that the store
    // does not hold yet. The failing update below relies on that.
    const auto manifest = [](const std::string& version, const std::string& script, const std::string& library) {
        // "a" and "b" come before "lib" in the map: the scripts are reached first.
        return manifest_text("mixed", version,
                             "\"init\": [\"./b.json\", \"./a.json\"], \"exports\": {\"a\": " +
                                 export_entry("a.json", sha256_hex(script)) + ", \"b\": " +
                                 export_entry("b.json", sha256_hex(script)) + ", \"lib\": " +
                                 export_entry("mixed.dll", sha256_hex(library)) + "}");
    };
    publish(old_script);
    publish(old_library);
    put("system/mixed/tovik.json", manifest("1.0.0", old_script, old_library));
    ASSERT_TRUE(update(DependencyKind::sys, "mixed"));
    const fs::path lib = app_.path() / "libary";

    // The new library's object does not hold what its digest says.
    publish(new_script);
    // new_library has no chunk set at this point, so the update turns to the plain key and finds
    // bytes with another digest. Both scripts are published properly and are reached earlier,
    // which is how they could have been replaced too soon.
    put("system/mixed/1.0.1/mixed.dll", "tampered library");
    put("system/mixed/tovik.json", manifest("1.0.1", new_script, new_library));
    library_jobs_.clear();
    ASSERT_FALSE(update(DependencyKind::sys, "mixed"));
    EXPECT_EQ(read_file(lib / "mixed.dll"), old_library);
    EXPECT_EQ(read_file(lib / "mixed/a.json"), old_script);
    EXPECT_EQ(read_file(lib / "mixed/b.json"), old_script);
    // The record must stay at 1.0.0. Otherwise the next update would take 1.0.1 for installed and
    // skip it.
    EXPECT_EQ(lock_records().at(0).version, "1.0.0");
    EXPECT_TRUE(library_jobs_.empty());
    // Also looks for working files: besides the two scripts and the saved manifest, nothing may
    // remain from the failed attempt.
    for (const auto& entry : fs::directory_iterator(lib / "mixed"))
        EXPECT_TRUE(entry.path().filename() == "a.json" || entry.path().filename() == "b.json" ||
                    entry.path().filename() == "tovik.json")
            << entry.path();

    // The manifest for 1.0.1 is unchanged. Publishing the chunk set is enough, because content is
    // looked up by digest and the wrong plain object is then not needed.
    publish(new_library);
    ASSERT_TRUE(update(DependencyKind::sys, "mixed"));
    EXPECT_EQ(read_file(lib / "mixed.dll"), new_library);
    EXPECT_EQ(read_file(lib / "mixed/a.json"), new_script);
    EXPECT_EQ(read_file(lib / "mixed/b.json"), new_script);
    EXPECT_EQ(library_jobs_,
              (InitJobList{{"mixed", InitScriptJob{app_dir_ + "/libary/mixed", {"./b.json", "./a.json"}}}}));

    // A manifest from before two exports of one target were refused: the later one is the script.
    const std::string other_script = "{\"requests\": [3]}";
    publish(other_script);
    // "a.json" and "./a.json" are one target. The exports are taken in the order "a", then "b", so
    // the content of "b" has to win.
    put("system/mixed/tovik.json",
        manifest_text("mixed", "1.0.2",
                      "\"init\": [\"./a.json\"], \"exports\": {\"a\": " + export_entry("a.json", sha256_hex(new_script)) +
                          ", \"b\": " + export_entry("./a.json", sha256_hex(other_script)) + "}"));
    auto twice = update(DependencyKind::sys, "mixed");
    ASSERT_TRUE(twice) << twice.error().chain() << "\n" << out();
    EXPECT_EQ(read_file(lib / "mixed/a.json"), other_script);
    // The script waits under this name until the whole version is in place. With two exports
    // sharing a target, neither may leave its waiting copy behind.
    EXPECT_FALSE(fs::exists(lib / "mixed/.a.json.tovik-staged"));
}

// A script that is listed but not exported does not fail the install. With no script left, no job
// is handed back at all, instead of one with an empty list.
TEST_F(PackageUpdateTest, SystemLibraryWithoutPlacedScriptsHandsBackNoJob) {
    const auto digest = publish("lib");
    put("system/plain/tovik.json",
        manifest_text("plain", "1.0.0",
                      "\"init\": [\"./setup.json\"], \"exports\": {\"lib\": " + export_entry("plain.dll", digest) + "}"));
    ASSERT_TRUE(update(DependencyKind::sys, "plain"));
    EXPECT_NE(out().find("  警告: init 脚本 setup.json 未下载，跳过\n"), std::string::npos);
    EXPECT_TRUE(library_jobs_.empty());
}

// Web files go into a folder of the package's own under "web", subfolders included. Init scripts
// are fetched after the other files and announced by a line of their own.
TEST_F(PackageUpdateTest, WebPackageWithSetupScript) {
    const std::string page = "<html></html>", setup = "{\"requests\": [1]}";
    const auto page_digest = publish(page), setup_digest = publish(setup);
    const std::string manifest = manifest_text(
        "ui", "3.0.0",
        "\"init\": [\"./setup.json\"], \"exports\": {\"index\": " + export_entry("pages/index.html", page_digest) +
            ", \"setup\": " + export_entry("setup.json", setup_digest) + "}");
    put("webs/ui/tovik.json", manifest);

    auto updated = update(DependencyKind::web, "ui", "^3");
    ASSERT_TRUE(updated) << updated.error().chain() << "\n" << out();
    const fs::path web = app_.path() / "web/ui";
    EXPECT_EQ(read_file(web / "pages/index.html"), page);
    EXPECT_EQ(read_file(web / "setup.json"), setup);
    // A web package with exports gets no saved manifest, unlike a system library or a web package
    // that consists of its manifest alone.
    EXPECT_FALSE(fs::exists(web / "tovik.json"));
    EXPECT_TRUE(printed_in_order({
        "更新 Web 资源: ui (声明版本 ^3)",
        "  从 S3 获取: webs/ui/tovik.json",
        "  下载: webs/ui/3.0.0/pages/index.html -> " + app_dir_ + "/web/ui/pages/index.html",
        "  下载完成: pages/index.html",
        "  下载初始化脚本: webs/ui/3.0.0/setup.json -> " + app_dir_ + "/web/ui/setup.json",
        "  锁文件已更新: tovik.lock",
        "  Web 资源下载完成: ui v3.0.0",
    }));
    EXPECT_EQ(web_jobs_, (InitJobList{{"ui", InitScriptJob{app_dir_ + "/web/ui", {"./setup.json"}}}}));
    EXPECT_EQ(lock_records(), (std::vector<PackageLock>{{"ui", std::nullopt, "3.0.0", "^3", "web",
                                                          {{"index", "pages/index.html"}, {"setup", "setup.json"}}}}));

    // At its version already: nothing is fetched and no job runs.
    web_jobs_.clear();
    console_.clear();
    ASSERT_TRUE(update(DependencyKind::web, "ui", "^3"));
    EXPECT_NE(out().find("  已是最新版本 (v3.0.0)，跳过下载\n"), std::string::npos);
    // The two leading spaces keep this search from matching the line about being current, in which
    // the same word stands further along.
    EXPECT_EQ(out().find("  下载"), std::string::npos) << out();
    EXPECT_TRUE(web_jobs_.empty());
}

// The script is not an export here, so its digest can only come from "checksums". Of the listed
// path ./scripts/setup.json just the file name is used for the store key, the checksum entry and
// the installed file.
TEST_F(PackageUpdateTest, WebInitScriptFromItsPlainKeyWithAChecksum) {
    const std::string setup = "{}";
    put("webs/site/1.0.0/setup.json", setup);
    const auto page_digest = publish("page");
    put("webs/site/tovik.json",
        manifest_text("site", "1.0.0",
                      "\"init\": [\"./scripts/setup.json\"], \"exports\": {\"index\": " +
                          export_entry("index.html", page_digest) + "}, \"checksums\": {\"setup.json\": {\"sha256\": \"" +
                          sha256_hex(setup) + "\", \"size\": 2, \"sampled\": false, \"sample_bytes\": 0}}"));
    auto updated = update(DependencyKind::web, "site");
    ASSERT_TRUE(updated) << updated.error().chain() << "\n" << out();
    EXPECT_EQ(read_file(app_.path() / "web/site/setup.json"), setup);
    EXPECT_TRUE(printed_in_order({"  下载初始化脚本: webs/site/1.0.0/setup.json -> " + app_dir_ + "/web/site/setup.json",
                                  "  校验通过: setup.json (" + sha256_hex(setup) + ")"}));
    // The job keeps the script's path as the init list wrote it, with its folder.
    EXPECT_EQ(web_jobs_, (InitJobList{{"site", InitScriptJob{app_dir_ + "/web/site", {"./scripts/setup.json"}}}}));
}

// A web init script without an export of its own is checked before it
// replaces the one installed: a lying checksum costs only the new download.
TEST_F(PackageUpdateTest, AWebInitScriptThatFailsItsChecksumKeepsTheOneInstalled) {
    // The object differs from the "{}" whose digest the manifest gives, while the installed script
    // is exactly "{}". The final read thus shows whether the old script survived.
    put("webs/site/1.1.0/setup.json", "{\"requests\": [\"forged\"]}");
    put("webs/site/tovik.json",
        manifest_text("site", "1.1.0",
                      "\"init\": [\"setup.json\"], \"exports\": {\"index\": " + export_entry("index.html", publish("page")) +
                          "}, \"checksums\": {\"setup.json\": {\"sha256\": \"" + sha256_hex("{}") + "\", \"size\": 2}}"));
    fs::create_directories(app_.path() / "web/site");
    write_file(app_.path() / "web/site/setup.json", "{}");
    auto refused = update(DependencyKind::web, "site");
    ASSERT_FALSE(refused);
    const fs::path staging = download_staging_path(app_.path() / "web/site/setup.json");
    // The message names the working file and not setup.json, because the check runs on the
    // download before it takes the script's place.
    EXPECT_EQ(refused.error().outermost(), "校验失败，已删除文件: " + staging.string());
    EXPECT_EQ(read_file(app_.path() / "web/site/setup.json"), "{}");
    EXPECT_FALSE(fs::exists(staging));
}

// Model files go into models/<name>, and the record's loader holds their plain names.
TEST_F(PackageUpdateTest, ModelFilesGoIntoTheModelFolder) {
    const std::string weights = std::string(1000, 'w');
    const auto digest = publish(weights);
    put("models/vision/tovik.json",
        manifest_text("vision", "1.0.0", "\"exports\": {\"w\": " + export_entry("weights.onnx", digest) + "}"));
    auto updated = update(DependencyKind::model, "vision", "1.0.0");
    ASSERT_TRUE(updated) << updated.error().chain();
    EXPECT_EQ(read_file(app_.path() / "models/vision/weights.onnx"), weights);
    EXPECT_TRUE(printed_in_order({
        "更新模型: vision (声明版本 1.0.0)",
        "  从 S3 获取: models/vision/tovik.json",
        "  远程版本: 1.0.0",
        "  平台: windows",
        "  安装目录: " + app_dir_ + "/models/vision",
        "  下载: models/vision/1.0.0/weights.onnx -> " + app_dir_ + "/models/vision/weights.onnx",
        "  模型更新完成: vision v1.0.0",
    }));
    // A model prints its install folder instead of the export map that the other kinds show.
    EXPECT_EQ(out().find("导出文件"), std::string::npos);
    EXPECT_EQ(lock_records(), (std::vector<PackageLock>{{"vision", std::nullopt, "1.0.0", "1.0.0", "model",
                                                          {{"w", "weights.onnx"}}}}));
}

// A download killed part-way leaves its working files beside the file; once
// the package's update has succeeded without that file (its export was
// renamed or dropped), nothing would ever finish them.
TEST_F(PackageUpdateTest, DownloadsOfFilesThePackageNoLongerHasGoWhenItsUpdateSucceeds) {
    const auto digest = publish("new weights");
    put("models/vision/tovik.json",
        manifest_text("vision", "2.0.0", "\"exports\": {\"w\": " + export_entry("w2.bin", digest) + "}"));
    put("core/base/tovik.json",
        manifest_text("base", "2.0.0", "\"exports\": {\"d\": " + export_entry("new.dat", digest) + "}"));
    // The core package placed "old.dat" before; another package's download waits beside it.
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "base", "1.0.0", std::nullopt, "core", {{"d", "old.dat"}}));
    // The model has no earlier record, yet its leftovers must go as well, since models/vision
    // belongs to that package alone. The list covers a partial download, its saved etag and a
    // staged file.
    const fs::path superseded[] = {
        "models/vision/.w1.bin.part", "models/vision/.w1.bin.part.etag", "models/vision/.w1.bin.tovik-staged",
        ".old.dat.part", ".old.dat.part.etag",
    };
    // old.dat itself stays although the new version no longer exports it: only working files are
    // swept. notes.txt stays because its name is not a working name.
    const fs::path kept[] = {"models/vision/notes.txt", ".other.dat.part", ".other.dat.part.etag", "old.dat"};
    fs::create_directories(app_.path() / "models/vision");
    for (const auto& path : superseded) write_file(app_.path() / path, std::string(1000, 'p'));
    for (const auto& path : kept) write_file(app_.path() / path, "keep");

    auto model = update(DependencyKind::model, "vision");
    ASSERT_TRUE(model) << model.error().chain();
    auto core = update(DependencyKind::core, "base");
    ASSERT_TRUE(core) << core.error().chain();

    for (const auto& path : superseded) EXPECT_FALSE(fs::exists(app_.path() / path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(app_.path() / path)) << path;
    EXPECT_EQ(read_file(app_.path() / "models/vision/w2.bin"), "new weights");
}

// Only an update that changed a package's record looks for its superseded
// downloads: a working name of the user's own in the folder that is the
// package's alone stays through updates that change nothing.
TEST_F(PackageUpdateTest, OnlyAnUpdateThatChangesThePackageSweepsItsFolder) {
    const auto digest = publish("weights");
    const std::string exports = "\"exports\": {\"w\": " + export_entry("w.bin", digest) + "}";
    put("models/vision/tovik.json", manifest_text("vision", "1.0.0", exports));
    ASSERT_TRUE(update(DependencyKind::model, "vision"));
    // The name looks just like a partial download, so within the package's own folder only the
    // rule about when to sweep protects it.
    const fs::path mine = app_.path() / "models/vision/.mine.bin.part";
    write_file(mine, "the user's");

    for (int round = 0; round < 2; ++round) {
        auto unchanged = update(DependencyKind::model, "vision");
        ASSERT_TRUE(unchanged) << unchanged.error().chain();
        EXPECT_EQ(read_file(mine), "the user's");
    }

    // The exports are the same and only the version rises. That changes the record, which is
    // enough to start the sweep.
    put("models/vision/tovik.json", manifest_text("vision", "1.1.0", exports));
    auto changed = update(DependencyKind::model, "vision");
    ASSERT_TRUE(changed) << changed.error().chain();
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_EQ(read_file(app_.path() / "models/vision/w.bin"), "weights");
}

// A model export may not contain a folder. The valid a.onnx comes first in the map, but nothing is
// installed because the names are checked before any download.
TEST_F(PackageUpdateTest, ModelFilesMustBePlainNames) {
    const auto digest = publish("w");
    put("models/deep/tovik.json",
        manifest_text("deep", "1.0.0",
                      "\"exports\": {\"a\": " + export_entry("a.onnx", digest) + ", \"b\": " +
                          export_entry("bin/b.onnx", digest) + "}"));
    auto refused = update(DependencyKind::model, "deep");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "不支持的导出路径（只允许文件名）: bin/b.onnx");
    EXPECT_FALSE(fs::exists(app_.path() / "models"));
    EXPECT_FALSE(fs::exists("tovik.lock"));
}

// A package without exports has no files whose version could be current, so the update saves the
// manifest and records it each time. The second round proves that the same version is not skipped.
TEST_F(PackageUpdateTest, ManifestOnlyPackagesAreWrittenAndRecordedEveryTime) {
    struct Case {
        DependencyKind kind;
        const char* store_key;
        const char* saved;
        const char* done;
        const char* type;
    };
    const Case cases[] = {
        {DependencyKind::model, "models/stencil/tovik.json", "models/stencil/tovik.json", "  仅清单模型已安装: stencil v1.0.0", "model"},
        {DependencyKind::web, "webs/stencil/tovik.json", "web/stencil/tovik.json", "  仅清单 Web 包已安装: stencil v1.0.0", "web"},
        {DependencyKind::sys, "system/stencil/tovik.json", "libary/stencil/tovik.json", "  仅清单包已安装: stencil v1.0.0", "sys"},
    };
    // The two spaces before "uuid" are deliberate: a copy parsed and written out again would lose
    // them, so the comparison shows that the original text is saved. The init entry must not lead
    // to a job either.
    const std::string manifest = manifest_text("stencil", "1.0.0", "\"init\": [\"setup.json\"],  \"uuid\": \"u-stencil\"");
    for (const auto& c : cases) {
        put(c.store_key, manifest);
        for (int round = 0; round < 2; ++round) {
            console_.clear();
            auto installed = update(c.kind, "stencil", "1.0.0");
            ASSERT_TRUE(installed) << installed.error().chain();
            EXPECT_EQ(read_file(app_.path() / c.saved), manifest);
            EXPECT_TRUE(printed_in_order({"  锁文件已更新: tovik.lock", c.done}));
            EXPECT_EQ(out().find("已是最新版本"), std::string::npos);
            EXPECT_EQ(lock_records(), (std::vector<PackageLock>{{"stencil", "u-stencil", "1.0.0", "1.0.0", c.type, {}}}));
        }
        // The next kind uses the same package name, and the check expects a lock file with exactly
        // one record.
        fs::remove("tovik.lock");
    }
    EXPECT_TRUE(library_jobs_.empty() && web_jobs_.empty());
}

// Each manifest contains a path that would leave the package's place: upward steps, a drive
// letter, or a bare "..". For the system package the valid ok.dll comes first, so the refusal has
// to cover the whole map before work starts.
TEST_F(PackageUpdateTest, HostileNamesAndPathsAreRefusedBeforeAnythingIsWritten) {
    const auto digest = publish("x");
    put("system/evil/tovik.json",
        manifest_text("evil", "1.0.0", "\"exports\": {\"a\": " + export_entry("ok.dll", digest) + ", \"b\": " +
                                           export_entry("../escape.dll", digest) + "}"));
    put("webs/evil/tovik.json",
        manifest_text("evil", "1.0.0",
                      "\"init\": [\"../../outside.json\"], \"exports\": {\"a\": " + export_entry("a.html", digest) + "}"));
    put("core/evil/tovik.json",
        manifest_text("evil", "1.0.0", "\"exports\": {\"a\": " + export_entry("C:/Windows/evil.exe", digest) + "}"));
    put("models/evil/tovik.json", manifest_text("evil", "1.0.0", "\"exports\": {\"a\": " + export_entry("..", digest) + "}"));

    const std::pair<DependencyKind, const char*> refused[] = {
        {DependencyKind::sys, "不支持的导出目标路径（禁止绝对路径、盘符与 ..）: ../escape.dll"},
        {DependencyKind::web, "路径不安全（包含 .. 组件）: ../../outside.json"},
        {DependencyKind::core, "不支持的导出目标路径（禁止绝对路径、盘符与 ..）: C:/Windows/evil.exe"},
        {DependencyKind::model, "不支持的导出路径（只允许文件名）: .."},
    };
    // The web case is refused for its init list alone, as its export is harmless. Init paths
    // therefore need the same care as export paths.
    for (const auto& [kind, message] : refused) {
        auto result = update(kind, "evil");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().chain(), message);
    }
    // A package name becomes part of store keys and folders, so it is checked before the store is
    // asked. The absent fetch line proves that, and the empty name is refused as well.
    for (const char* name : {"../evil", "a/b", "..", ""}) {
        console_.clear();
        auto result = update(DependencyKind::core, name);
        ASSERT_FALSE(result) << name;
        EXPECT_NE(result.error().chain().find("包名不安全"), std::string::npos) << result.error().chain();
        EXPECT_EQ(out().find("从 S3 获取"), std::string::npos) << out();
    }
    // An empty application directory rules out a lock file, package folders and leftover working
    // files all at once.
    EXPECT_EQ(std::distance(fs::directory_iterator(app_.path()), fs::directory_iterator()), 0);
}

// Which files count as code depends on the kind: a .exe in a core package, a system export even
// without an extension, and a web package's init script. Ordinary files such as notes.txt or
// a.html may lack a digest.
TEST_F(PackageUpdateTest, CodeWithoutDigestInstallsNothing) {
    // The objects really exist under their plain keys, so the refusal cannot be a download failure
    // in disguise.
    put("core/raw/1.0.0/raw.exe", "program");
    put("core/raw/1.0.0/notes.txt", "notes");
    put("core/raw/tovik.json",
        manifest_text("raw", "1.0.0",
                      "\"exports\": {\"a\": " + export_entry("notes.txt") + ", \"b\": " + export_entry("raw.exe") + "}"));
    put("system/rawlib/tovik.json",
        manifest_text("rawlib", "1.0.0", "\"exports\": {\"a\": " + export_entry("rawlib") + "}"));
    put("webs/rawweb/tovik.json",
        manifest_text("rawweb", "1.0.0",
                      "\"init\": [\"setup.json\"], \"exports\": {\"a\": " + export_entry("a.html") + "}"));
    const std::pair<DependencyKind, const char*> cases[] = {
        {DependencyKind::core, "包 raw 的文件 raw.exe 没有 SHA-256 校验值（库、可执行文件与 init 脚本必须经过校验），未安装任何文件"},
        {DependencyKind::sys, "包 rawlib 的文件 rawlib 没有 SHA-256 校验值（库、可执行文件与 init 脚本必须经过校验），未安装任何文件"},
        {DependencyKind::web, "包 rawweb 的文件 setup.json 没有 SHA-256 校验值（库、可执行文件与 init 脚本必须经过校验），未安装任何文件"},
    };
    for (const auto& [kind, message] : cases) {
        auto refused = update(kind, kind == DependencyKind::core ? "raw" : kind == DependencyKind::sys ? "rawlib" : "rawweb");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().chain(), message);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(app_.path()), fs::directory_iterator()), 0);

    // With a checksums entry the program is verified and installed.
    put("core/raw/tovik.json",
        manifest_text("raw", "1.0.0",
                      "\"exports\": {\"b\": " + export_entry("raw.exe") + "}, \"checksums\": {\"windows/raw.exe\": "
                      "{\"sha256\": \"" + sha256_hex("program") + "\", \"size\": 7, \"sampled\": false, \"sample_bytes\": 0}}"));
    // The checksum entry is keyed "windows/raw.exe" although the export stands under the plain
    // "exports", so an entry with the platform in front has to be found too.
    auto installed = update(DependencyKind::core, "raw");
    ASSERT_TRUE(installed) << installed.error().chain();
    EXPECT_TRUE(is_executable(app_.path() / "raw.exe"));
    EXPECT_NE(out().find("  校验通过: raw.exe (" + sha256_hex("program") + ")\n"), std::string::npos);
}

// Only samples of a file's bytes are no digest of code: a library, a program
// and an init script need the whole file's.
TEST_F(PackageUpdateTest, ASampledChecksumIsNoDigestOfCode) {
    const std::string sampled = "{\"sha256\": \"" + sha256_hex("x") + "\", \"size\": 9000000, \"sampled\": true}";
    put("core/sampledexe/tovik.json",
        manifest_text("sampledexe", "1.0.0",
                      "\"exports\": {\"a\": " + export_entry("tool.exe") + "}, \"checksums\": {\"tool.exe\": " + sampled + "}"));
    put("system/sampledlib/tovik.json",
        manifest_text("sampledlib", "1.0.0",
                      "\"exports\": {\"a\": " + export_entry("libs.so") + "}, \"checksums\": {\"libs.so\": " + sampled + "}"));
    put("webs/sampledweb/tovik.json",
        manifest_text("sampledweb", "1.0.0",
                      "\"init\": [\"./setup.json\"], \"exports\": {\"a\": " + export_entry("a.html") +
                          "}, \"checksums\": {\"setup.json\": " + sampled + "}"));
    // The error repeats the file as the manifest writes it, which is why the web script appears
    // here with its leading "./".
    const std::tuple<DependencyKind, const char*, const char*> cases[] = {
        {DependencyKind::core, "sampledexe", "tool.exe"},
        {DependencyKind::sys, "sampledlib", "libs.so"},
        {DependencyKind::web, "sampledweb", "./setup.json"},
    };
    for (const auto& [kind, name, file] : cases) {
        auto refused = update(kind, name);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().chain(), std::string("包 ") + name + " 的文件 " + file +
                                               " 只有抽样校验值（库、可执行文件与 init 脚本必须校验整个文件的 SHA-256），未安装任何文件");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(app_.path()), fs::directory_iterator()), 0);
}

// The application's own programs follow the rule of every package's code.
TEST_F(PackageUpdateTest, TheApplicationsProgramNeedsItsDigest) {
    // update_app takes the application's own release, stored under app/<name>, and must refuse a
    // program without a digest just as update_package does.
    const std::string program = "#!/bin/sh\necho demo\n";
    put("app/demo/1.0.0/demo.exe", program);
    put("app/demo/tovik.json", manifest_text("demo", "1.0.0", "\"exports\": {\"exe\": " + export_entry("demo.exe") + "}"));
    // The installed manifest at 0.9.0. It must still say so after the refusal, or the application
    // would pass for updated.
    write_file("tovik.json", manifest_text("demo", "0.9.0"));
    auto refused = update_app("demo", "0.9.0", true, CancellationToken::none());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(),
              "包 demo 的文件 demo.exe 没有 SHA-256 校验值（库、可执行文件与 init 脚本必须经过校验），未安装任何文件");
    EXPECT_TRUE(printed_in_order({"  远程版本: 1.0.0", "  平台: windows"}))
        << "the release it refuses is named first";
    EXPECT_FALSE(fs::exists(app_.path() / "demo.exe"));
    EXPECT_EQ(read_file("tovik.json"), manifest_text("demo", "0.9.0"));

    // Only the manifest changes. The program is still the same plain object, and now its bytes can
    // be checked against the digest.
    put("app/demo/tovik.json",
        manifest_text("demo", "1.0.0", "\"exports\": {\"exe\": " + export_entry("demo.exe", sha256_hex(program)) + "}"));
    auto installed = update_app("demo", "0.9.0", true, CancellationToken::none());
    ASSERT_TRUE(installed) << installed.error().chain();
    EXPECT_EQ(read_file(app_.path() / "demo.exe"), program);
    EXPECT_TRUE(is_executable(app_.path() / "demo.exe"));
}

// Model files are data: a file named like a program needs no digest of its
// own and is never made executable.
TEST_F(PackageUpdateTest, ModelFilesAreNeverPrograms) {
    // Fetched from the plain key with neither a digest nor a checksum entry, which a core program
    // or a system library would not be allowed.
    put("models/weights/1.0.0/weights.bin", "weights");
    put("models/weights/tovik.json",
        manifest_text("weights", "1.0.0", "\"exports\": {\"w\": " + export_entry("weights.bin") + "}"));
    auto installed = update(DependencyKind::model, "weights");
    ASSERT_TRUE(installed) << installed.error().chain();
    EXPECT_EQ(read_file(app_.path() / "models/weights/weights.bin"), "weights");
    EXPECT_FALSE(is_executable(app_.path() / "models/weights/weights.bin"));
}

// A system error on the way names the file or folder it concerns.
TEST_F(PackageUpdateTest, SystemErrorsNameTheirPath) {
    const auto digest = publish("content");
    put("webs/w/tovik.json", manifest_text("w", "1.0.0", "\"exports\": {\"a\": " + export_entry("w.js", digest) + "}"));
    put("system/s/tovik.json", manifest_text("s", "1.0.0", "\"exports\": {\"a\": " + export_entry("s.dll", digest) + "}"));
    put("models/m/tovik.json", manifest_text("m", "1.0.0", "\"exports\": {\"a\": " + export_entry("m.dat", digest) + "}"));
    // Files where the packages need folders.
    write_file(app_.path() / "web", "a file");
    write_file(app_.path() / "libary", "a file");
    write_file(app_.path() / "models", "a file");
    // For "web" and "models" the blocking file is the parent of the folder wanted, while "libary"
    // is itself the folder wanted. The message names the folder that was to be created, not the
    // file in its way.
    const std::pair<DependencyKind, std::string> cases[] = {
        {DependencyKind::web, "创建目录失败: " + app_dir_ + "/web/w: "},
        {DependencyKind::sys, "创建目录失败: " + app_dir_ + "/libary: "},
        {DependencyKind::model, "创建目录失败: " + app_dir_ + "/models/m: "},
    };
    for (const auto& [kind, failure] : cases) {
        const std::string name = kind == DependencyKind::web ? "w" : kind == DependencyKind::sys ? "s" : "m";
        auto failed = update(kind, name);
        ASSERT_FALSE(failed) << name;
        EXPECT_TRUE(failed.error().chain().starts_with(failure)) << failed.error().chain();
        // On Linux 17 means that the path exists and 20 that it is not a directory. Either can be
        // the answer when a file stands in a folder's place, so both are accepted.
        EXPECT_TRUE(failed.error().chain().ends_with("(os error 17)") || failed.error().chain().ends_with("(os error 20)"))
            << failed.error().chain();
    }
}

// "tampered" and "original" are both 8 bytes long, so the size in the manifest matches and only
// the digest can expose the difference. The check happens on the working file, so data.txt never
// appears under its own name.
TEST_F(PackageUpdateTest, ChecksumMismatchDeletesTheFileAndRecordsNothing) {
    put("core/bad/1.0.0/data.txt", "tampered");
    put("core/bad/tovik.json",
        manifest_text("bad", "1.0.0",
                      "\"exports\": {\"d\": " + export_entry("data.txt") + "}, \"checksums\": {\"data.txt\": {\"sha256\": \"" +
                          sha256_hex("original") + "\", \"size\": 8, \"sampled\": false, \"sample_bytes\": 0}}"));
    auto result = update(DependencyKind::core, "bad");
    ASSERT_FALSE(result);
    const fs::path staging = download_staging_path(app_.path() / "data.txt");
    EXPECT_EQ(result.error().outermost(), "校验失败，已删除文件: " + staging.string());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(app_.path() / "data.txt"));
    EXPECT_FALSE(fs::exists("tovik.lock"));
}

// The digest has no chunk set and the plain key has no object, so both ways of fetching come up
// empty.
TEST_F(PackageUpdateTest, DownloadFailureNamesTheFile) {
    put("core/gone/tovik.json",
        manifest_text("gone", "1.0.0", "\"exports\": {\"d\": " + export_entry("data.txt", sha256_hex("absent")) + "}"));
    auto result = update(DependencyKind::core, "gone");
    ASSERT_FALSE(result);
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(result.error().chain().rfind("下载 data.txt 失败: ", 0), 0u) << result.error().chain();
    EXPECT_FALSE(fs::exists("tovik.lock"));
}

// Nothing is stored for these packages, so both updates end at the manifest. The header and the
// key in the error are enough to show which step each kind was sent to.
TEST_F(PackageUpdateTest, DesignPackagesGoToTheirOwnStep) {
    struct Case {
        DependencyKind kind;
        std::string header, error;
    };
    const Case cases[] = {
        {DependencyKind::design_plugins, "更新设计插件: brush (声明版本 1.0.0)", "获取 design_plugins/brush/tovik.json 失败"},
        {DependencyKind::design_soft, "更新设计软件: brush (声明版本 1.0.0)", "获取 design_soft/brush/tovik.json 失败"},
    };
    for (const auto& c : cases) {
        // starts_with looks at the beginning of all captured output, which would otherwise still
        // be the first case's header.
        console_.clear();
        auto result = update(c.kind, "brush", "1.0.0");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().outermost(), c.error);
        EXPECT_TRUE(out().starts_with(c.header + "\n")) << out();
    }
}

// The fetch returns the manifest both as the exact stored text and in parsed form, so a caller can
// save the original while deciding by its fields.
TEST_F(PackageUpdateTest, RemoteApplicationManifest) {
    const std::string text = manifest_text("demo", "2.0.0", "\"auto_update\": false");
    put("app/demo/tovik.json", text);
    auto fetched = fetch_remote_app_manifest("demo");
    ASSERT_TRUE(fetched) << fetched.error().chain();
    EXPECT_EQ(fetched->text, text);
    EXPECT_EQ(fetched->manifest.version, "2.0.0");
    EXPECT_FALSE(fetched->manifest.auto_update);

    put("app/broken/tovik.json", "[1");
    auto broken = fetch_remote_app_manifest("broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().outermost(), "解析 app/broken/tovik.json 失败");
    // At least two links: the outer message with the key, and beneath it the reason the parser
    // gave.
    EXPECT_GE(broken.error().links().size(), 2u);

    // Failing to read the key has a message of its own, so an absent manifest can be told from one
    // that cannot be parsed.
    auto missing = fetch_remote_app_manifest("nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "下载 app/nobody/tovik.json 失败");
}

}  // namespace
}  // namespace tovik
