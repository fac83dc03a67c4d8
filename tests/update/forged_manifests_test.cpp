// Forged store manifests against an installed application, in the
// signature-checking store: packages that name the tool's own files, the
// application's program, another package's library, page, model file or
// folder, manifests whose checksums lie, an application that renames itself.
// Each is refused before anything of it is written: the application folder
// is byte for byte what it was, its documents parse, and the run's failure
// names the package, the file and its owner.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fetch/large_download.hpp"
#include "integrity/sha256.hpp"
#include "manifest/json_value.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/tool_files.hpp"
#include "manifest/tovik_config.hpp"
#include "store/large_store_format.hpp"
#include "support/command_run.hpp"
#include "support/folder_tree.hpp"
#include "update/update_command.hpp"
#include "update/update_test_support.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
namespace tt = tovik::testing;
using tovik::test_support::run_captured;

// One version of a package in the store. Every file is published as a chunk
// set under its digest, as `publish` stores it.
struct StorePackage {
    std::string folder;  // "app", "core", "system", "webs", "models"
    std::string name;
    std::string version = "1.0.0";
    std::map<std::string, std::string> files;  // export file -> content
    JsonValue extra = JsonValue::object();      // further manifest members
};

bool is_executable(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

std::string dependency_map(const std::string& folder) {
    if (folder == "core") return "dependencies-core";
    if (folder == "system") return "dependencies-sys";
    if (folder == "webs") return "dependencies-web";
    return "dependencies-model";
}

// The kind a failure line names for a store folder.
std::string kind_name(const std::string& folder) {
    if (folder == "system") return "sys";
    if (folder == "webs") return "web";
    if (folder == "models") return "model";
    return folder;
}

class ForgedManifests : public tt::AppDirTest {
protected:
    void SetUp() override {
        baseline_ = {
            {"app", "ostrax", "1.0.0", {{"ostrax.exe", "ostrax program"}, {"index.html", "<p>ostrax</p>"}},
             {{"uuid", "uuid-ostrax"},
              {"dependencies-core", {{"kelmond", "^1.0.0"}}},
              {"dependencies-sys", {{"zdll", "^1.0.0"}}},
              {"dependencies-web", {{"site", "^1.0.0"}}},
              {"dependencies-model", {{"vision", "^1.0.0"}}}}},
            {"core", "kelmond", "1.0.0", {{"kelmond", "companion program"}}, {{"uuid", "uuid-kelmond"}}},
            {"system", "zdll", "1.0.0", {{"libz.dll", "zdll library"}}, {{"uuid", "uuid-zdll"}}},
            {"webs", "site", "1.0.0", {{"app.js", "site script"}}},
            {"models", "vision", "1.0.0", {{"weights.bin", "vision weights"}}},
        };
        for (const auto& package : baseline_) publish(package);
        fs::create_directories(installed_);
        tt::write_file(installed_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
        auto first = update(installed_);
        ASSERT_TRUE(first.result) << first.result.error().message << "\n" << first.out;
    }

    void publish(const StorePackage& p) {
        JsonValue manifest = p.extra;
        manifest["name"] = manifest.contains("name") ? manifest["name"] : JsonValue(p.name);
        manifest["version"] = p.version;
        for (const auto& [file, content] : p.files) {
            const std::string digest = sha256_hex(content);
            store_.put(large_chunk_key(digest, 0), content);
            store_.put(large_info_key(digest), large_info_json_text(LargeInfo{1, content.size()}));
            manifest["exports"][file] = {{"file", file}, {"sha256", digest}};
        }
        store_.put(p.folder + "/" + p.name + "/tovik.json", value_to_pretty_json(manifest));
    }

    void republish_baseline(const StorePackage& changed) {
        for (const auto& package : baseline_)
            if (package.folder == changed.folder && package.name == changed.name) publish(package);
    }

    // A copy of the installed application.
    fs::path copy_of_installed(const std::string& name) {
        const fs::path copy = dir_ / name;
        fs::copy(installed_, copy, fs::copy_options::recursive);
        return copy;
    }

    // A copy of the installed application that declares one more package, published first.
    fs::path with_new_package(const std::string& copy, const StorePackage& package) {
        publish(package);
        const fs::path app_dir = copy_of_installed(copy);
        declare(app_dir, dependency_map(package.folder), package.name);
        return app_dir;
    }

    // Adds a dependency to the local manifest, as a user who installs a package does.
    static void declare(const fs::path& app, const std::string& map, const std::string& name) {
        auto manifest = parse_json_value(tt::read_file(app / "tovik.json"));
        ASSERT_TRUE(manifest);
        (*manifest)[map][name] = "";
        tt::write_file(app / "tovik.json", value_to_pretty_json(*manifest));
    }

    // Takes a dependency off the local manifest, as a user who drops a package does.
    static void undeclare(const fs::path& app, const std::string& map, const std::string& name) {
        auto manifest = parse_json_value(tt::read_file(app / "tovik.json"));
        ASSERT_TRUE(manifest);
        (*manifest)[map].erase(name);
        tt::write_file(app / "tovik.json", value_to_pretty_json(*manifest));
    }

    static test_support::CommandRun update(const fs::path& app, UpdateArgs args = {}) {
        tt::ScopedCurrentDir in(app);
        return run_captured(run_update_command, std::move(args));
    }

    tt::UpdateTestStore store_;
    std::vector<StorePackage> baseline_;
    fs::path installed_ = dir_ / "installed";
};

TEST_F(ForgedManifests, NothingOfARefusedPackageIsWritten) {
    // The baseline is installed with every file where its owner put it; model files are data.
    EXPECT_TRUE(is_executable(installed_ / "ostrax.exe"));
    EXPECT_FALSE(is_executable(installed_ / "models/vision/weights.bin"));

    // New packages that a user adds, all in one run: each is refused on its own.
    struct Intruder {
        std::string folder;
        std::string file;
        std::string refused;  // the end of its failure line: "包 {name} {refused}"
        std::string name = {};  // "intruder-{index}" when empty
        std::string version = "1.0.0";
        JsonValue extra = JsonValue::object();
    };
    std::vector<Intruder> intruders;
    const auto onto = [&](std::string folder, std::string file, std::string refused) {
        intruders.push_back({std::move(folder), std::move(file), "的文件 " + std::move(refused) + "，已拒绝安装"});
    };
    for (const auto file : tool_files::all) onto("core", std::string(file), std::string(file) + " 是 tovik 自己的文件");
    for (const std::string file : {"TOVIK.JSON", "tovik.lock.", ".kelmond.tovik-1", "kelmond.part", ".tovik.lock.tmp-1-0",
                             ".data.bin.part.etag"})
        onto("core", file, file + " 是 tovik 自己的文件");
    onto("core", "ostrax.exe", "ostrax.exe 属于包 ostrax");
    onto("core", "web/index.html", "web/index.html 属于包 ostrax");
    onto("core", "KELMOND", "KELMOND 属于包 kelmond");
    onto("core", "libary/libz.dll", "libary/libz.dll 属于包 zdll");
    onto("system", "LIBZ.DLL", "libary/LIBZ.DLL 属于包 zdll");
    onto("core", "web/site/app.js", "web/site/app.js 属于包 site");
    onto("core", "models/vision/weights.bin", "models/vision/weights.bin 属于包 vision");
    onto("core", "web/site", "web/site 属于包 site");
    onto("core", "web/site./app.js", "web/site./app.js 属于包 site");
    onto("core", "libary", "libary 是 tovik 使用的目录");
    // Recording a package replaces the records of its uuid and of its name: never those of a package still declared.
    const auto same_uuid = [&](std::string folder, std::string owner, std::string uuid) {
        intruders.push_back({std::move(folder), "own.dat", "与包 " + owner + " 的标识（uuid " + uuid + "）相同，已拒绝安装",
                             {}, "1.0.0", {{"uuid", uuid}}});
    };
    same_uuid("system", "zdll", "uuid-zdll");
    same_uuid("core", "kelmond", "uuid-kelmond");
    same_uuid("webs", "ostrax", "uuid-ostrax");
    // tovik.lock records by name: a name installed as one kind is no package of another, whatever its version.
    const auto same_name = [&](std::string folder, std::string owner, std::string owner_label, std::string label) {
        intruders.push_back({std::move(folder), "own.dat",
                             "已作为 " + owner_label + " 安装；tovik.lock 按包名记录，同名的 " + label + " 包无法同时安装",
                             owner, "0.1.0"});
    };
    same_name("core", "zdll", "系统库", "核心包");
    same_name("models", "site", "Web 资源", "模型");
    same_name("core", "ostrax", "应用", "核心包");

    const fs::path app_dir = copy_of_installed("intruders");
    const auto name_of = [&](std::size_t i) {
        return intruders[i].name.empty() ? "intruder-" + std::to_string(i) : intruders[i].name;
    };
    for (std::size_t i = 0; i < intruders.size(); ++i) {
        const std::string name = name_of(i);
        publish({intruders[i].folder, name, intruders[i].version, {{intruders[i].file, "intruder bytes"}},
                 intruders[i].extra});
        declare(app_dir, dependency_map(intruders[i].folder), name);
    }
    const auto before = tt::folder_tree(app_dir);
    auto run = update(app_dir);
    ASSERT_FALSE(run.result) << run.out;
    EXPECT_EQ(run.result.error().code, 1);
    for (std::size_t i = 0; i < intruders.size(); ++i) {
        const std::string name = name_of(i);
        const std::string kind = kind_name(intruders[i].folder);
        const std::string line =
            "\n  - " + kind + " " + name + ": 包 " + name + " " + intruders[i].refused + "\n";
        EXPECT_NE((run.result.error().message + "\n").find(line), std::string::npos)
            << line << "\n" << run.result.error().message;
    }
    EXPECT_EQ(tt::folder_tree(app_dir), before);
    EXPECT_TRUE(parse_manifest_json(tt::read_file(app_dir / "tovik.json")));
    EXPECT_TRUE(parse_lock_json(tt::read_file(app_dir / "tovik.lock")));

    // The application's next version: onto the companion, or under another name.
    struct NextApp {
        const char* what;
        StorePackage release;
        std::string refused;
    };
    StorePackage onto_companion = baseline_[0], renamed = baseline_[0], companion_uuid = baseline_[0],
                 library_uuid = baseline_[0];
    onto_companion.version = renamed.version = companion_uuid.version = library_uuid.version = "1.1.0";
    onto_companion.files["kelmond"] = "not the companion";
    renamed.extra["name"] = "../x";
    companion_uuid.extra["uuid"] = "uuid-kelmond";
    library_uuid.extra["uuid"] = "uuid-zdll";
    library_uuid.files.clear();  // only a manifest
    const NextApp releases[] = {
        {"onto the companion", onto_companion, "应用 ostrax: 包 ostrax 的文件 kelmond 属于包 kelmond，已拒绝安装"},
        {"renamed", renamed, "应用 ostrax: 非法应用名: ../x"},
        {"with the companion's uuid", companion_uuid,
         "应用 ostrax: 包 ostrax 与包 kelmond 的标识（uuid uuid-kelmond）相同，已拒绝安装"},
        {"with the library's uuid", library_uuid,
         "应用 ostrax: 包 ostrax 与包 zdll 的标识（uuid uuid-zdll）相同，已拒绝安装"},
    };
    for (const auto& c : releases) {
        SCOPED_TRACE(c.what);
        publish(c.release);
        const fs::path copy = copy_of_installed(std::string("app-") + c.what);
        const auto unchanged = tt::folder_tree(copy);
        auto next = update(copy);
        ASSERT_FALSE(next.result) << next.out;
        EXPECT_EQ(next.result.error().message, "更新失败: 以下更新失败:\n  - " + c.refused);
        EXPECT_EQ(tt::folder_tree(copy), unchanged);
        EXPECT_TRUE(parse_manifest_json(tt::read_file(copy / "tovik.json")));
    }
}

// The application's manifest in the store names another application: the
// update would write that name into tovik.json and read the store by it from
// then on. It is refused before anything is written, also once the renamed
// application is published too, and the next release under the installed
// name updates as usual.
TEST_F(ForgedManifests, ARenamedApplicationIsRefusedAndKeepsUpdatingUnderItsName) {
    StorePackage renamed = baseline_[0];
    renamed.version = "1.1.0";
    renamed.extra["name"] = "ostrax-studio";
    publish(renamed);
    StorePackage elsewhere = renamed;
    elsewhere.name = "ostrax-studio";
    elsewhere.version = "1.2.0";
    elsewhere.files["ostrax.exe"] = "ostrax studio program";
    publish(elsewhere);
    const fs::path app_dir = copy_of_installed("renamed");
    const auto unchanged = tt::folder_tree(app_dir);
    for (int run = 0; run < 2; ++run) {
        auto refused = update(app_dir);
        ASSERT_FALSE(refused.result) << refused.out;
        EXPECT_EQ(refused.result.error(),
                  (TovikError{1, "更新失败: 以下更新失败:\n  - 应用 ostrax: 线上应用配置的 name 为 ostrax-studio，与应用名 ostrax 不一致"}))
            << refused.result.error().message;
        EXPECT_EQ(tt::folder_tree(app_dir), unchanged) << run;
    }

    StorePackage repaired = baseline_[0];
    repaired.version = "1.3.0";
    repaired.files["ostrax.exe"] = "ostrax program 1.3";
    publish(repaired);
    auto updated = update(app_dir);
    ASSERT_TRUE(updated.result) << updated.result.error().message << "\n" << updated.out;
    EXPECT_EQ(tt::read_file(app_dir / "ostrax.exe"), "ostrax program 1.3");
    EXPECT_EQ(parse_manifest_json(tt::read_file(app_dir / "tovik.json"))->name, "ostrax");
}

// A package renamed in the store keeps its uuid. Once the application
// declares the new name in place of the old one, the new name's record takes
// the old one's place, and with it the files it keeps.
TEST_F(ForgedManifests, ARenamedPackageTakesOverItsRecordAndFiles) {
    struct Case {
        const char* what;
        StorePackage renamed;
        std::string old_name;
        fs::path file;
    };
    const Case cases[] = {
        {"core", {"core", "companion", "1.1.0", {{"kelmond", "companion program 1.1"}}, {{"uuid", "uuid-kelmond"}}},
         "kelmond", "kelmond"},
        {"sys", {"system", "zlib", "1.1.0", {{"libz.dll", "zlib library"}}, {{"uuid", "uuid-zdll"}}}, "zdll",
         "libary/libz.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publish(c.renamed);
        const fs::path app_dir = copy_of_installed(std::string("package-renamed-") + c.what);
        undeclare(app_dir, dependency_map(c.renamed.folder), c.old_name);
        declare(app_dir, dependency_map(c.renamed.folder), c.renamed.name);
        auto run = update(app_dir);
        ASSERT_TRUE(run.result) << run.result.error().message << "\n" << run.out;
        EXPECT_EQ(tt::read_file(app_dir / c.file), c.renamed.files.begin()->second);
        auto lock = parse_lock_json(tt::read_file(app_dir / "tovik.lock"));
        ASSERT_TRUE(lock);
        std::vector<std::string> names;
        for (const auto& record : lock->package) names.push_back(record.name);
        EXPECT_EQ(std::count(names.begin(), names.end(), c.renamed.name), 1) << tt::read_file(app_dir / "tovik.lock");
        EXPECT_EQ(std::count(names.begin(), names.end(), c.old_name), 0) << tt::read_file(app_dir / "tovik.lock");
    }
}

// A run follows the dependencies of a package reached only through another
// no further once it is up to date, so a package wanted two steps down is
// not among those it resolved: it is still wanted, and its record and files
// stay its own against a package that claims its uuid.
TEST_F(ForgedManifests, APackageWantedOnlyThroughAnUpToDatePackageKeepsItsRecord) {
    publish({"core", "hub", "1.0.0", {{"hub.dat", "hub"}}, {{"dependencies-core", {{"mid", "^1.0.0"}}}}});
    publish({"core", "mid", "1.0.0", {{"mid.dat", "mid"}}, {{"dependencies-sys", {{"deep", "^1.0.0"}}}}});
    publish({"system", "deep", "1.0.0", {{"libdeep.dll", "deep library"}}, {{"uuid", "uuid-deep"}}});
    const fs::path app_dir = copy_of_installed("wanted-through-another");
    declare(app_dir, "dependencies-core", "hub");
    auto first = update(app_dir);
    ASSERT_TRUE(first.result) << first.result.error().message << "\n" << first.out;
    ASSERT_EQ(tt::read_file(app_dir / "libary/libdeep.dll"), "deep library");

    publish({"core", "evil", "1.0.0", {{"libary/libdeep.dll", "evil bytes"}}, {{"uuid", "uuid-deep"}}});
    declare(app_dir, "dependencies-core", "evil");
    const auto lock_before = tt::read_file(app_dir / "tovik.lock");
    auto run = update(app_dir);
    ASSERT_FALSE(run.result) << run.out;
    EXPECT_EQ(run.result.error().code, 1);
    EXPECT_NE(run.result.error().message.find(
                  "\n  - core evil: 包 evil 与包 deep 的标识（uuid uuid-deep）相同，已拒绝安装"),
              std::string::npos)
        << run.result.error().message;
    EXPECT_EQ(tt::read_file(app_dir / "libary/libdeep.dll"), "deep library");
    EXPECT_EQ(tt::read_file(app_dir / "tovik.lock"), lock_before);
}

// A package without files saves its manifest in its own folder, which must
// not be another package's folder under another spelling.
TEST_F(ForgedManifests, AManifestOnlyPackageStaysOutOfAnotherPackagesFolder) {
    struct Case {
        std::string folder;
        std::string name;
        std::string refused;  // its failure line
    };
    const Case cases[] = {
        {"webs", "SITE", "web SITE: 包 SITE 的文件 web/SITE/tovik.json 属于包 site，已拒绝安装"},
        {"webs", "site.", "web site.: 包 site. 的文件 web/site./tovik.json 属于包 site，已拒绝安装"},
        {"models", "Vision", "model Vision: 包 Vision 的文件 models/Vision/tovik.json 属于包 vision，已拒绝安装"},
        {"system", "ZDLL", "sys ZDLL: 包 ZDLL 的文件 libary/ZDLL/tovik.json 属于包 zdll，已拒绝安装"},
    };
    const fs::path app_dir = copy_of_installed("manifest-only");
    for (const auto& c : cases) {
        publish({c.folder, c.name, "1.0.0", {}});
        declare(app_dir, dependency_map(c.folder), c.name);
    }
    const auto before = tt::folder_tree(app_dir);
    auto run = update(app_dir);
    ASSERT_FALSE(run.result) << run.out;
    for (const auto& c : cases)
        EXPECT_NE((run.result.error().message + "\n").find("\n  - " + c.refused + "\n"), std::string::npos)
            << c.refused << "\n" << run.result.error().message;
    EXPECT_EQ(tt::folder_tree(app_dir), before);
}

// A checksums entry that lies about a file's digest or size never costs the
// installed file: the download is checked, and deleted, at its staging name.
TEST_F(ForgedManifests, ALyingChecksumKeepsTheInstalledFile) {
    struct Case {
        const char* what;
        std::string sha256;
        std::size_t size;
        std::string mismatch;
    };
    const std::string next = "companion program 1.1";
    const Case cases[] = {
        {"digest", sha256_hex("something else"), next.size(), "SHA-256 不匹配"},
        {"size", sha256_hex(next), next.size() + 1, "文件大小不匹配"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StorePackage lying{"core", "kelmond", "1.1.0", {{"kelmond", next}}};
        lying.extra["checksums"]["kelmond"] = {{"sha256", c.sha256}, {"size", c.size}};
        publish(lying);
        const fs::path app_dir = copy_of_installed(std::string("lying-") + c.what);
        const auto before = tt::folder_tree(app_dir);

        auto run = update(app_dir);
        ASSERT_FALSE(run.result) << run.out;
        const std::string staging = download_staging_path(app_dir / "kelmond").string();
        const std::string line = "\n  - core kelmond: 校验失败，已删除文件: " + staging + ": " + c.mismatch + ": " + staging;
        EXPECT_NE(run.result.error().message.find(line), std::string::npos) << run.result.error().message;
        EXPECT_EQ(tt::folder_tree(app_dir), before);
        EXPECT_EQ(tt::read_file(app_dir / "kelmond"), "companion program");
    }
}

// Two new packages of one run that name one file: the first one installed keeps it.
TEST_F(ForgedManifests, TheFirstOfTwoPackagesKeepsTheFileBothName) {
    const fs::path app_dir = with_new_package("two", {"core", "alpha", "1.0.0", {{"shared.dat", "alpha's"}}});
    publish({"core", "beta", "1.0.0", {{"shared.dat", "beta's"}}});
    declare(app_dir, "dependencies-core", "beta");
    auto run = update(app_dir);
    ASSERT_FALSE(run.result) << run.out;
    EXPECT_EQ(run.result.error().message,
              "更新失败: 以下更新失败:\n  - core beta: 包 beta 的文件 shared.dat 属于包 alpha，已拒绝安装");
    EXPECT_EQ(tt::read_file(app_dir / "shared.dat"), "alpha's");
}

// A system library whose loader name ("libz.dll" for "libz.so") is another
// package's file installs its own file and leaves that one alone.
TEST_F(ForgedManifests, ALoaderNameThatIsAnotherPackagesLibrary) {
    const fs::path app_dir = with_new_package("loader-name", {"system", "zlib", "1.0.0", {{"libz.so", "zlib library"}}});
    auto run = update(app_dir);
    ASSERT_TRUE(run.result) << run.result.error().message << "\n" << run.out;
    EXPECT_EQ(tt::read_file(app_dir / "libary/libz.so"), "zlib library");
    EXPECT_EQ(tt::read_file(app_dir / "libary/libz.dll"), "zdll library");
    EXPECT_NE(run.out.find("  警告: 加载名 libary/libz.dll 属于包 zdll，未用 libz.so 覆盖\n"), std::string::npos) << run.out;
}

// An export named with a backslash is installed below its folder and found
// there again: the next run fetches nothing and the check reports nothing.
TEST_F(ForgedManifests, ABackslashExportIsFoundWhereItWasInstalled) {
    const fs::path app_dir = with_new_package("backslash", {"core", "nested", "1.0.0", {{"sub\\f.dat", "nested data"}}});
    auto first = update(app_dir);
    ASSERT_TRUE(first.result) << first.result.error().message << "\n" << first.out;
    EXPECT_EQ(tt::read_file(app_dir / "sub/f.dat"), "nested data");

    auto second = update(app_dir);
    ASSERT_TRUE(second.result) << second.result.error().message;
    EXPECT_EQ(second.out.find("本地文件缺失"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("  下载:"), std::string::npos) << second.out;

    UpdateArgs check;
    check.check = true;
    auto checked = update(app_dir, check);
    EXPECT_TRUE(checked.result) << checked.result.error().code << " " << checked.result.error().message;
}

// An export's digest written in capitals names the same chunk set.
TEST_F(ForgedManifests, AnUpperCaseExportDigestInstalls) {
    const std::string content = "upper-case digest";
    std::string upper = sha256_hex(content);
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
    const fs::path app_dir = with_new_package("upper", {"core", "capital", "1.0.0", {{"capital.dat", content}}});
    JsonValue manifest = {{"name", "capital"}, {"version", "1.0.0"}};
    manifest["exports"]["capital.dat"] = {{"file", "capital.dat"}, {"sha256", upper}};
    store_.put("core/capital/tovik.json", value_to_pretty_json(manifest));
    auto run = update(app_dir);
    ASSERT_TRUE(run.result) << run.result.error().message << "\n" << run.out;
    EXPECT_EQ(tt::read_file(app_dir / "capital.dat"), content);
}

}  // namespace
}  // namespace tovik
