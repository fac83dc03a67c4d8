// Installing one package into an application folder: the edit of tovik.json
// (made when missing, sorted, unknown members kept, untouched on data
// errors, put back after a failed install) and the install against the store.
#include "install/package_install.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/console.hpp"
#include "manifest/json_value.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "update/engine_store_fixture.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;

JsonValue read_json(const fs::path& path) { return parse_json_value(read_file(path)).value(); }

// Without any store settings every install run fails at its first read.
class PackageInstallOffline : public ::testing::Test {
protected:
    CommandResult install(const fs::path& dir, std::optional<std::string> version, bool json = false,
                          bool offline = true) {
        return install_package_command(dir, DependencyKind::core, "libfoo", version, offline, json);
    }

    ScratchDir dir_;
    ScopedEnv endpoint_{"TOVIK_S3_ENDPOINT", std::nullopt};
    ScopedEnv access_{"TOVIK_S3_ACCESS_KEY", std::nullopt};
    ScopedEnv secret_{"TOVIK_S3_SECRET_KEY", std::nullopt};
    ScopedEnv bucket_{"TOVIK_S3_BUCKET", std::nullopt};
    ScopedEnv config_{"TOVIK_CONFIG", (dir_ / "no-config.toml").string()};
    ScopedEnv app_dir_{"TOVIK_APP_DIR", std::nullopt};
    ScopedConsoleCapture console_;
};

// A failed install changes nothing: a manifest it made is removed again, and
// one that was there gets its very bytes back, whatever the edit changed.
TEST_F(PackageInstallOffline, AFailedInstallLeavesTheManifestAsItFoundIt) {
    const fs::path app = dir_ / "My App ";
    fs::create_directories(app);
    testing::ScopedCurrentDir cwd(app);
    const fs::path manifest = app / "tovik.json";
    auto made = install(app, "1.2.3");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, 1);
    EXPECT_TRUE(made.error().message.starts_with("安装失败: ")) << made.error().message;
    EXPECT_FALSE(fs::exists(manifest));
    // The engine's own lines of the failed install follow.
    EXPECT_TRUE(console_.out().starts_with("未找到 tovik.json，已初始化应用清单（type=app）: " + manifest.string() +
                                           "\n已写入 " + manifest.string() +
                                           "（dependencies-core）: libfoo@1.2.3；开始安装目标包\n"))
        << console_.out();

    const std::string original =
        "{\"zeta\": 1,   \"name\": \"x\",\n\"dependencies-core\": {\"libfoo\": \"1.0.0\", \"other\": \"^2\"}}\r\n";
    write_file(manifest, original);
    for (const bool online : {false, true}) {
        console_.clear();
        auto result = install(app, online ? std::nullopt : std::optional<std::string>("1.5.0"), false, !online);
        ASSERT_FALSE(result) << online;
        EXPECT_EQ(read_file(manifest), original) << online;
    }
}

TEST_F(PackageInstallOffline, JsonSkipsTheCreationLine) {
    testing::ScopedCurrentDir cwd(dir_.path());
    EXPECT_FALSE(install(dir_.path(), "2.0.0", true));
    EXPECT_TRUE(console_.out().starts_with("已写入 " + (dir_ / "tovik.json").string() +
                                           "（dependencies-core）: libfoo@2.0.0；开始安装目标包\n"))
        << console_.out();
}

TEST_F(PackageInstallOffline, DataErrorsLeaveTheManifestUntouched) {
    testing::ScopedCurrentDir cwd(dir_.path());
    const std::pair<std::string, std::string> cases[] = {
        {"{\"dependencies-core\": \"libfoo\"}", "dependencies-core 不是对象"},
        {"{\"dependencies-core\": null}", "dependencies-core 不是对象"},
        {"[1, 2]", "tovik.json 不是 JSON 对象"},
    };
    for (const auto& [text, message] : cases) {
        write_file(dir_ / "tovik.json", text);
        auto result = install(dir_.path(), "1.0.0");
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), (TovikError{3, message}));
        EXPECT_EQ(read_file(dir_ / "tovik.json"), text);
    }
    write_file(dir_ / "tovik.json", "{\"name\": ");
    auto broken = install(dir_.path(), "1.0.0");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, 3);
    EXPECT_TRUE(broken.error().message.starts_with("解析 tovik.json 失败: ")) << broken.error().message;
}

TEST_F(PackageInstallOffline, OfflineWithoutAVersionIsAUsageError) {
    testing::ScopedCurrentDir cwd(dir_.path());
    write_file(dir_ / "tovik.json", "{}");
    auto result = install(dir_.path(), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              (TovikError{2, "离线安装需要显式版本：tovik install <type> <name>@<version> --offline"}));
    EXPECT_EQ(read_file(dir_ / "tovik.json"), "{}");
}

TEST_F(PackageInstallOffline, AManifestWhoseMetadataCannotBeReadIsNeverReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the superuser";
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    write_file(locked / "tovik.json", "{\"keep\": true}");
    fs::permissions(locked, fs::perms::owner_write);
    auto result = install(locked, "1.0.0");
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, 3);
    EXPECT_EQ(read_file(locked / "tovik.json"), "{\"keep\": true}");
}

class PackageInstallStore : public testing::EngineStoreTest {
protected:
    std::string publish_core_package() {
        const std::string name = unique("libfoo");
        publish({"core", name, "1.5.0", {{"libfoo.dat", "library"}}, ""});
        return name;
    }
};

TEST_F(PackageInstallStore, AMissingManifestIsMadeFromTheTemplateNamedAfterTheFolder) {
    const std::string name = publish_core_package();
    for (const auto& [folder, expected] : {std::pair{"My App ", "My App"}, std::pair{"   ", "app"}}) {
        const fs::path app = dir_ / folder;
        fs::create_directories(app);
        testing::ScopedCurrentDir cwd(app);
        ScopedEnv app_dir("TOVIK_APP_DIR", app.string());
        auto result = install_package_command(app, DependencyKind::core, name, "1.5.0", true, false);
        ASSERT_TRUE(result) << result.error().message << console_.out();
        const JsonValue created = read_json(app / "tovik.json");
        EXPECT_EQ(created["name"], expected);
        EXPECT_EQ(created["type"], "app");
        EXPECT_EQ(created["version"], "0.1.0");
        EXPECT_TRUE(created["exports"].is_object());
        EXPECT_EQ(created["dependencies-core"], (JsonValue{{name, "1.5.0"}}));
    }
}

TEST_F(PackageInstallStore, TheEditKeepsUnknownMembersSortsKeysAndReplacesTheRequirement) {
    const std::string name = publish_core_package();
    ScopedEnv app_dir("TOVIK_APP_DIR", dir_.path().string());
    write_file(dir_ / "tovik.json", "{\"zeta\": {\"b\": 1, \"a\": [true]}, \"name\": \"x\", \"dependencies-core\": {\"" +
                                        name + "\": \"1.0.0\", \"other\": \"^2\"}, \"alpha\": null}");
    auto result = install_package_command(dir_.path(), DependencyKind::core, name, "1.5.0", true, false);
    ASSERT_TRUE(result) << result.error().message << console_.out();
    EXPECT_EQ(read_file(dir_ / "tovik.json"),
              "{\n  \"alpha\": null,\n  \"dependencies-core\": {\n    \"other\": \"^2\",\n    \"" + name +
                  "\": \"1.5.0\"\n  },\n  \"name\": \"x\",\n  \"zeta\": {\n    \"a\": [\n"
                  "      true\n    ],\n    \"b\": 1\n  }\n}");
}

TEST_F(PackageInstallStore, InstallsTheLatestPublishedVersionAndPrintsTheJsonLine) {
    const std::string name = unique("lib");
    publish({"core", name, "1.4.0", {{"lib.dat", "library"}}, ""});
    write_file(dir_ / "tovik.json", "{\"name\": \"demo\", \"version\": \"1.0.0\", \"type\": \"app\"}");
    ScopedEnv app_dir("TOVIK_APP_DIR", dir_.path().string());
    auto result = install_package_command(dir_.path(), DependencyKind::core, name, std::nullopt, false, true);
    ASSERT_TRUE(result) << result.error().message << console_.out();
    EXPECT_EQ(read_file(dir_ / "lib.dat"), "library");
    EXPECT_EQ(read_json(dir_ / "tovik.json")["dependencies-core"], (JsonValue{{name, "1.4.0"}}));
    const std::string out = console_.out();
    EXPECT_NE(out.find("已写入 " + (dir_ / "tovik.json").string() + "（dependencies-core）: " + name +
                       "@1.4.0；开始安装目标包\n"),
              std::string::npos);
    EXPECT_TRUE(out.ends_with("{\"dependency_key\":\"dependencies-core\",\"name\":\"" + name +
                              "\",\"type\":\"core\",\"version\":\"1.4.0\"}\n"))
        << out;
}

// --offline installs the named package alone; otherwise what it declares comes along.
TEST_F(PackageInstallStore, OfflineInstallsThePackageWithoutWhatItDeclares) {
    ScopedEnv app_dir("TOVIK_APP_DIR", dir_.path().string());
    write_file(dir_ / "tovik.json", "{\"name\": \"demo\", \"version\": \"1.0.0\", \"type\": \"app\"}");
    for (const bool offline : {true, false}) {
        const std::string tag = offline ? "offline" : "online";
        const std::string name = unique("main-" + tag), dependency = unique("dep-" + tag);
        publish({"core", dependency, "1.0.0", {{dependency + ".dat", "dependency"}}, ""});
        publish({"core", name, "2.0.0", {{name + ".dat", "main"}},
                 "\"dependencies-core\": {\"" + dependency + "\": \"1.0.0\"}"});
        auto result = install_package_command(dir_.path(), DependencyKind::core, name, "2.0.0", offline, false);
        ASSERT_TRUE(result) << tag << ": " << result.error().message << console_.out();
        EXPECT_EQ(read_file(dir_ / (name + ".dat")), "main") << tag;
        EXPECT_EQ(fs::exists(dir_ / (dependency + ".dat")), !offline) << tag;
    }
}

TEST_F(PackageInstallStore, TheLatestVersionMustBeAString) {
    const std::string name = unique("model");
    put("models/" + name + "/tovik.json", "{\"name\": \"m\", \"version\": 3}");
    auto version = fetch_latest_package_version(DependencyKind::model, name);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().chain(), "models/" + name + "/tovik.json 缺少 version");

    put("webs/" + name + "/tovik.json", "{\"version\": \"\"}");
    EXPECT_EQ(fetch_latest_package_version(DependencyKind::web, name), std::string());

    write_file(dir_ / "tovik.json", "{}");
    auto result = install_package_command(dir_.path(), DependencyKind::model, name, std::nullopt, false, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              (TovikError{1, "获取线上版本失败: models/" + name + "/tovik.json 缺少 version"}));
    EXPECT_EQ(read_file(dir_ / "tovik.json"), "{}");
}

}  // namespace
}  // namespace tovik
