/*
 * Drives update_design_package against a test store and checks the returned result, the package
 * folder, libary, the hook log, the console text and tovik.lock. Together the cases pin the order
 * of a plugin install: ownership, version and digest refusals come before any download, then files
 * and manifest are saved, MCP libraries are checked, the plugin's library is copied to libary, a
 * hook runs and the lock record is written last. Design software goes to apps instead, without
 * libary and hooks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "update/design_package_store_fixture.hpp"
#include "update/design_package_update.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::DesignFile;
using testing::read_file;
using testing::write_file;

// The list mixes two forms of a tool: a file name, here that of the exported paint.json, and an
// inline object. Both ask for render with u-render, the uuid install_render_library writes by
// default, so the check passes.
constexpr const char* mcp_tools = R"({"tools": ["paint.json", {"name": "draw", "transport": {"library": "render", "library_uuid": "u-render"}}]})";
constexpr const char* paint_tool = R"({"name": "paint", "transport": {"library": "render", "library_uuid": "u-render"}})";

// The order matters: the result's files and the lock record's loader pairs are expected in it.
// Demo.DLL and mcp.json are published with a digest and the other two without, so one install
// covers both ways. The library's text is a parameter so that two versions can be told apart on
// disk.
std::vector<DesignFile> demo_files(const std::string& library) {
    return {{"core", "Demo.DLL", library},
            {"doc", "readme.txt", "read me\n", false},
            {"mcp", "mcp.json", mcp_tools},
            {"paint", "paint.json", paint_tool, false}};
}

class DesignPackageUpdate : public testing::DesignPackageStoreTest {
protected:
    // A plugin install looks in libary for both: the MCP check for render, the hook call for the
    // library placed here. The design software test removes the hook library again to show that it
    // is not needed there.
    void SetUp() override {
        install_render_library();
        testing::place_plugin_hook_library(app_.path());
    }

    // The fixed false is the argument that selects design software, so this goes to plugins. Mind
    // the parameter order: declared comes last here but second in update_design_package.
    Result<DesignPackageResult> install_plugin(const std::optional<std::string>& requested = std::nullopt,
                                               bool force = false, const std::string& declared = "latest") {
        return update_design_package("demo", declared, requested, false, force);
    }

    fs::path plugin_dir() const { return app_.path() / "plugins/demo"; }
};

// One application directory goes through a first install, an update, two skipped runs and a forced
// one; each step starts from the lock record and files the step before left.
TEST_F(DesignPackageUpdate, PluginInstallsThenUpdatesThenStaysCurrent) {
    const std::string manifest =
        publish_design_package("design_plugins", "demo", "1.0.0", demo_files("demo library 1"));
    auto installed = install_plugin();
    ASSERT_TRUE(installed) << installed.error().chain() << "\n" << out();
    const std::string folder = app_dir_ + "/plugins/demo";
    EXPECT_EQ(*installed, (DesignPackageResult{"demo", "1.0.0", folder,
                                               {"Demo.DLL", "readme.txt", "mcp.json", "paint.json"}, "u-demo", false}));
    EXPECT_EQ(read_file(plugin_dir() / "Demo.DLL"), "demo library 1");
    EXPECT_EQ(read_file(plugin_dir() / "readme.txt"), "read me\n");
    // libary gets a copy and the plugin folder keeps its own. The upper-case suffix still counts
    // as a library, while readme.txt stays out of libary.
    EXPECT_EQ(read_file(app_.path() / "libary/Demo.DLL"), "demo library 1");
    EXPECT_FALSE(fs::exists(app_.path() / "libary/readme.txt"));
    EXPECT_EQ(read_file(plugin_dir() / "tovik.json"), manifest);
    EXPECT_EQ(hook_log(), "install_plugin {\"dir\":\"" + folder + "\"}\n");
    // The sequence matters as much as the wording: the MCP check comes before the copy to libary,
    // and the lock file is written after the hook has answered.
    EXPECT_TRUE(printed_in_order({
        "更新设计插件: demo (声明版本 latest)",
        "  从 S3 获取: design_plugins/demo/tovik.json",
        "  远程版本: 1.0.0",
        "  平台: windows",
        "  安装目录: " + folder,
        "  下载: design_plugins/demo/1.0.0/Demo.DLL -> " + folder + "/Demo.DLL",
        "  下载: design_plugins/demo/1.0.0/readme.txt -> " + folder + "/readme.txt",
        "  下载: design_plugins/demo/1.0.0/mcp.json -> " + folder + "/mcp.json",
        "  下载: design_plugins/demo/1.0.0/paint.json -> " + folder + "/paint.json",
        "  保存清单: " + folder + "/tovik.json",
        "  MCP 库校验通过: render (u-render)",
        "  插件注册到 libary: " + app_dir_ + "/libary/Demo.DLL",
        "  插件数据同步完成: {\"dir\":\"" + folder + "\",\"hook\":\"install_plugin\"}",
        "  锁文件已更新: tovik.lock",
        "  设计插件更新完成: demo v1.0.0",
    }));
    const std::vector<std::vector<std::string>> loader{
        {"core", "Demo.DLL"}, {"doc", "readme.txt"}, {"mcp", "mcp.json"}, {"paint", "paint.json"}};
    // The declared version "latest" is recorded as none, whereas the update below records "^1.0"
    // as written.
    EXPECT_EQ(lock_records(), (std::vector<PackageLock>{{"demo", "u-demo", "1.0.0", std::nullopt, "design_plugins", loader}}));

    // A newer version goes through the update hook.
    publish_design_package("design_plugins", "demo", "1.1.0", demo_files("demo library 2"));
    console_.clear();
    auto updated = update_design_package("demo", "^1.0", std::nullopt, false, false);
    ASSERT_TRUE(updated) << updated.error().chain();
    EXPECT_FALSE(updated->skipped);
    EXPECT_EQ(read_file(app_.path() / "libary/Demo.DLL"), "demo library 2");
    EXPECT_EQ(hook_log(), "install_plugin {\"dir\":\"" + folder + "\"}\nupdate_plugin {\"dir\":\"" + folder + "\"}\n");
    EXPECT_EQ(lock_records(), (std::vector<PackageLock>{{"demo", "u-demo", "1.1.0", "^1.0", "design_plugins", loader}}));

    // The same version, or an older one in the store, changes nothing.
    for (const char* locked : {"1.1.0", "1.3.0"}) {
        // The first round uses the record the update wrote. The second replaces it with 1.3.0,
        // above the store's 1.1.0, to show that a higher locked version is not downgraded.
        if (std::string(locked) != "1.1.0")
            write_file("tovik.lock", std::string(R"({"package": [{"name": "demo", "version": ")") + locked +
                                         R"(", "type": "design_plugins", "loader": []}]})");
        const std::string lock_before = read_file("tovik.lock");
        // Without this the 安装目录 line of an earlier run would still be in the output and the search
        // below would find it.
        console_.clear();
        auto current = install_plugin();
        ASSERT_TRUE(current) << current.error().chain();
        // A skipped run still returns the store's version, 1.1.0 even when 1.3.0 is locked, while
        // the console names the locked one.
        EXPECT_EQ(*current, (DesignPackageResult{"demo", "1.1.0", folder,
                                                 {"Demo.DLL", "readme.txt", "mcp.json", "paint.json"}, "u-demo", true}));
        EXPECT_TRUE(printed_in_order({"  平台: windows", std::string("  已是最新版本 (v") + locked + ")，跳过下载"}));
        EXPECT_EQ(out().find("安装目录"), std::string::npos) << out();
        EXPECT_EQ(read_file("tovik.lock"), lock_before);
        // The search starts one past the first update_plugin, so finding none means the log still
        // has the single entry from the update.
        EXPECT_EQ(hook_log().find("update_plugin", hook_log().find("update_plugin") + 1), std::string::npos);
    }

    // Forced, the same version is installed again.
    fs::remove(plugin_dir() / "readme.txt");
    console_.clear();
    // The lock file still says 1.3.0 from the last round, so force overrides the version
    // comparison even when the store is behind. The removed readme.txt coming back shows that
    // files were installed again.
    auto forced = install_plugin(std::nullopt, true);
    ASSERT_TRUE(forced) << forced.error().chain();
    EXPECT_FALSE(forced->skipped);
    EXPECT_TRUE(fs::exists(plugin_dir() / "readme.txt"));
}

// A requested version is compared as text with the store's. "latest" gets no special meaning here,
// and " 1.1.0" and "v1.1.0" are refused although they differ from 1.1.0 by one character.
TEST_F(DesignPackageUpdate, ARequestedVersionMustBeTheStoresText) {
    publish_design_package("design_plugins", "demo", "1.1.0", demo_files("demo library"));
    for (const char* requested : {"1.0.0", "latest", " 1.1.0", "v1.1.0"}) {
        auto refused = install_plugin(std::string(requested), false, requested);
        ASSERT_FALSE(refused) << requested;
        EXPECT_EQ(refused.error().chain(), std::string("指定版本 ") + requested +
                                               " 与线上最新版本 1.1.0 不一致；当前只支持安装最新版本");
        EXPECT_FALSE(fs::exists(plugin_dir())) << requested;
    }
    auto installed = install_plugin(std::string("1.1.0"), false, "1.1.0");
    ASSERT_TRUE(installed) << installed.error().chain();
    EXPECT_EQ(lock_records().at(0).declared, "1.1.0");
}

TEST_F(DesignPackageUpdate, DesignSoftwareAndItsPlatformCheck) {
    // A platform build without a program for the platform is refused.
    put("design_soft/studio/tovik.json",
        testing::manifest_text("studio", "2.0.0",
                               "\"platform-exports\": {\"windows\": {\"app\": " +
                                   testing::export_entry("studio.bin", publish("linux program")) + "}}"));
    auto refused = update_design_package("studio", "latest", std::nullopt, true, false);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().chain().starts_with(
        "设计软件 studio 的导出文件与当前平台不匹配: 导出文件没有 .exe 产物（当前平台 windows）；实际导出: studio.bin。"))
        << refused.error().chain();
    EXPECT_FALSE(fs::exists(app_.path() / "apps"));

    // The same files as plain exports are only a warning; nothing reaches libary and no hook runs.
    publish_design_package("design_soft", "studio", "2.0.0",
                           {{"app", "studio.bin", "linux program"}, {"lib", "engine.dll", "engine library"}});
    // Without the hook library a hook call could not succeed, so the install below shows that
    // design software does not ask for it.
    fs::remove(app_.path() / "libary/plugin_lib.dll");
    console_.clear();
    auto installed = update_design_package("studio", "2.0", std::nullopt, true, false);
    ASSERT_TRUE(installed) << installed.error().chain() << "\n" << out();
    const std::string folder = app_dir_ + "/apps/studio";
    EXPECT_EQ(installed->path, folder);
    EXPECT_TRUE(printed_in_order({"更新设计软件: studio (声明版本 2.0)", "  警告: 导出文件没有 .exe 产物（当前平台 windows）；实际导出: studio.bin。请检查 tovik.json 的 platform-exports 是否按平台写上了正确后缀。",
                                  "  远程版本: 2.0.0", "  安装目录: " + folder, "  设计软件更新完成: studio v2.0.0"}));
    struct stat info {};
    ASSERT_EQ(::stat((app_.path() / "apps/studio/studio.bin").c_str(), &info), 0);
    // The store holds only bytes, so the owner's execute bit must have been set by the install,
    // even for a program without the .exe suffix.
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    EXPECT_FALSE(fs::exists(app_.path() / "libary/engine.dll"));
    EXPECT_FALSE(fs::exists(app_.path() / "hook.log"));
    EXPECT_EQ(lock_records().at(0).type, "design_soft");
}

TEST_F(DesignPackageUpdate, TrailingSlashesOfTheApplicationDirectoryAreDropped) {
    // The expected paths carry one slash in the result, in the console text and in the JSON given
    // to the hook.
    testing::ScopedEnv slashes("TOVIK_APP_DIR", app_dir_ + "//");
    publish_design_package("design_plugins", "demo", "1.0.0", demo_files("demo library"));
    auto installed = install_plugin();
    ASSERT_TRUE(installed) << installed.error().chain();
    EXPECT_EQ(installed->path, app_dir_ + "/plugins/demo");
    EXPECT_TRUE(printed_in_order({"  安装目录: " + app_dir_ + "/plugins/demo",
                                  "  插件注册到 libary: " + app_dir_ + "/libary/Demo.DLL"}));
    EXPECT_EQ(hook_log(), "install_plugin {\"dir\":\"" + app_dir_ + "/plugins/demo\"}\n");
}

TEST_F(DesignPackageUpdate, ExportsMustBePublishedForThePlatform) {
    // Exports are listed for linux alone while the platform here is windows, so there is no file
    // list to choose.
    put("design_plugins/demo/tovik.json",
        testing::manifest_text("demo", "1.0.0", "\"platform-exports\": {\"linux\": {\"a\": \"a.txt\"}}"));
    auto refused = install_plugin();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "包 demo 未发布平台 windows");
}

// The name is checked when a file's turn comes: a.txt is already in the plugin folder when b is
// refused, and it stays there without a lock record.
TEST_F(DesignPackageUpdate, ExportFilesAreBareNames) {
    // Each form names something other than a file directly in the plugin folder: a subfolder by
    // slash or backslash, the parent, or a drive.
    for (const char* bad : {"sub/b.txt", "sub\\\\b.txt", "..", "C:"}) {
        fs::remove_all(plugin_dir());
        put("design_plugins/demo/1.0.0/a.txt", "first");
        put("design_plugins/demo/tovik.json",
            testing::manifest_text("demo", "1.0.0",
                                   std::string("\"exports\": {\"a\": \"a.txt\", \"b\": \"") + bad + "\"}"));
        auto refused = install_plugin();
        ASSERT_FALSE(refused) << bad;
        // The C++ literal leaves two backslashes in the manifest text, which JSON reads as one;
        // the error shows the parsed name, sub\b.txt.
        const std::string shown = std::string(bad) == "sub\\\\b.txt" ? "sub\\b.txt" : bad;
        EXPECT_EQ(refused.error().chain(), "不支持的导出路径（只允许文件名）: " + shown);
        EXPECT_EQ(read_file(plugin_dir() / "a.txt"), "first") << bad;
        EXPECT_TRUE(lock_records().empty());
    }
    // Joined to the plugins folder, "../demo" would end in demo directly under the application
    // directory, which is why that path is checked afterwards.
    auto name = update_design_package("../demo", "latest", std::nullopt, false, false);
    ASSERT_FALSE(name);
    EXPECT_FALSE(fs::exists(app_.path() / "demo"));
}

TEST_F(DesignPackageUpdate, FailedChecksKeepTheFilesButWriteNoLockRecord) {
    struct Case {
        const char* what;
        std::vector<DesignFile> files;
        std::string error_start;
        // True just for the failing hook: libary is filled after the MCP check and before the
        // hook, so this tells which of the two steps stopped the install.
        bool library_registered;
    };
    // In the first case u-other is compared with the u-render that SetUp wrote to
    // libary/render/tovik.json. In the last, hook-reply.json travels as an ordinary export and
    // makes the hook answer code 500, which becomes the error text.
    const Case cases[] = {
        {"tool library with another uuid",
         {{"core", "Demo.DLL", "demo library"},
          {"mcp", "mcp.json", R"({"tools": [{"name": "x", "transport": {"library": "render", "library_uuid": "u-other"}}]})"}},
         "MCP 工具 内联工具 x（tools[0]） 关联的库 render 校验失败: 库 render 的 uuid 不匹配", false},
        // The plugin's own library reaches libary only after the check.
        {"tool library of the plugin itself",
         {{"core", "Demo.DLL", "demo library"},
          {"mcp", "mcp.json", R"({"tools": [{"name": "x", "transport": {"library": "Demo", "library_uuid": "u-demo"}}]})"}},
         "MCP 工具 内联工具 x（tools[0]） 关联的库 Demo 校验失败: 库文件不存在", false},
        {"hook fails",
         {{"core", "Demo.DLL", "demo library"}, {"reply", "hook-reply.json", R"({"code": 500, "msg": "busy"})", false}},
         "plugin_lib:install_plugin 失败（code 500）: busy", true},
    };
    for (const auto& c : cases) {
        // Leftovers would blur the next case: old files could pass for newly saved ones, and a
        // Demo.DLL still in libary would fail the cases that expect none.
        fs::remove_all(plugin_dir());
        fs::remove(app_.path() / "libary/Demo.DLL");
        publish_design_package("design_plugins", "demo", "1.0.0", c.files);
        auto failed = install_plugin();
        ASSERT_FALSE(failed) << c.what;
        EXPECT_TRUE(failed.error().chain().starts_with(c.error_start)) << c.what << ": " << failed.error().chain();
        EXPECT_EQ(read_file(plugin_dir() / "Demo.DLL"), "demo library") << c.what;
        EXPECT_TRUE(fs::exists(plugin_dir() / "tovik.json")) << c.what;
        EXPECT_EQ(fs::exists(app_.path() / "libary/Demo.DLL"), c.library_registered) << c.what;
        EXPECT_FALSE(fs::exists("tovik.lock")) << c.what;
    }
}

// The text file comes first in the exports and needs no digest, yet it is not downloaded either:
// the digest check covers the whole list before the first file is written.
TEST_F(DesignPackageUpdate, UnverifiedCodeIsRefusedBeforeAnyDownload) {
    struct Case {
        const char* what;
        bool design_soft;
        DesignFile file;
    };
    // .so and .dylib are refused although the platform is windows, so what counts as code does not
    // depend on the platform. setup.json is covered as an init script.
    const Case cases[] = {
        {"plugin library", false, {"core", "Demo.so", "library", false}},
        {"plugin setup file", false, {"setup", "setup.json", R"({"requests": []})", false}},
        {"design software program", true, {"app", "studio.exe", "program", false}},
        {"design software library", true, {"lib", "engine.dylib", "library", false}},
    };
    for (const auto& c : cases) {
        const std::string folder = c.design_soft ? "design_soft" : "design_plugins";
        publish_design_package(folder, "demo", "1.0.0", {{"doc", "readme.txt", "read me", false}, c.file});
        auto refused = update_design_package("demo", "latest", std::nullopt, c.design_soft, false);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().chain(), "包 demo 的文件 " + c.file.file +
                                               " 没有 SHA-256 校验值（库、可执行文件与 init 脚本必须经过校验），未安装任何文件")
            << c.what;
        EXPECT_FALSE(fs::exists(app_.path() / (c.design_soft ? "apps" : "plugins"))) << c.what;
    }
}

TEST_F(DesignPackageUpdate, APluginNeverReplacesAnotherPackagesLibrary) {
    // The system library "render" owns libary/render.so and the name its setup calls use, render.dll.
    write_file("tovik.lock", R"({"package": [{"name": "render", "version": "1.0.0", "type": "sys", "loader": [["lib", "render.so"]]}]})");
    publish_design_package("design_plugins", "demo", "1.0.0", {{"core", "RENDER.dll", "not the render library"}});
    // RENDER.dll equals neither the lock entry render.so nor the file render.dll by spelling; the
    // refusal shows that letter case and library suffix do not separate owners.
    auto refused = install_plugin();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "包 demo 的文件 libary/RENDER.dll 属于包 render，已拒绝安装");
    EXPECT_EQ(read_file(app_.path() / "libary/render.dll"), "render library");
    EXPECT_FALSE(fs::exists(plugin_dir()));

    // The hook library that is there already is nobody's to replace but its owner's.
    const std::string hook_library = read_file(testing::plugin_hook_library);
    // The content must be a working hook library, because the last install puts it in libary and
    // then calls a hook in it.
    publish_design_package("design_plugins", "demo", "1.0.0", {{"hook", "plugin_lib.dll", hook_library}});
    refused = install_plugin();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "插件 demo 不是 libary/plugin_lib.dll 的所属包，不能覆盖它，已拒绝安装");

    write_file("tovik.lock", R"({"package": [{"name": "demo", "version": "0.9.0", "type": "design_plugins", "loader": [["hook", "plugin_lib.dll"]]}]})");
    auto owner = install_plugin();
    ASSERT_TRUE(owner) << owner.error().chain();
    // demo has not been installed in this test, so it is the lock record that selects
    // update_plugin over install_plugin. The single entry also shows that the refused attempts ran
    // no hook.
    EXPECT_EQ(hook_log(), "update_plugin {\"dir\":\"" + plugin_dir().string() + "\"}\n");

    // A plugin without files saves only its manifest, but not in another plugin's folder under another spelling.
    publish_design_package("design_plugins", "DEMO", "1.0.0", {});
    refused = update_design_package("DEMO", "latest", std::nullopt, false, false);
    ASSERT_FALSE(refused);
    // With no exports, the manifest is the one file that can conflict. plugins/DEMO and
    // plugins/demo are one folder where the file system ignores case, so the owner is found
    // regardless of case.
    EXPECT_EQ(refused.error().chain(), "包 DEMO 的文件 plugins/DEMO/tovik.json 属于包 demo，已拒绝安装");
    EXPECT_FALSE(fs::exists(app_.path() / "plugins/DEMO"));
}

// Recording a plugin replaces the records of its name and of its uuid ("u-demo"): never another package's.
TEST_F(DesignPackageUpdate, APluginTakesOverNoOtherRecord) {
    struct Case {
        const char* lock;
        const char* refused;
    };
    // The first record has another name but shares the uuid u-demo; the second shares the name but
    // is design software and has no uuid. Either match alone is enough for a refusal.
    const Case cases[] = {
        {R"({"package": [{"name": "render", "uuid": "u-demo", "version": "1.0.0", "type": "sys", "loader": [["lib", "render.so"]]}]})",
         "包 demo 与包 render 的标识（uuid u-demo）相同，已拒绝安装"},
        {R"({"package": [{"name": "demo", "uuid": null, "version": "0.9.0", "type": "design_soft", "loader": []}]})",
         "包 demo 已作为 设计软件 安装；tovik.lock 按包名记录，同名的 设计插件 包无法同时安装"},
    };
    publish_design_package("design_plugins", "demo", "1.0.0", {{"doc", "readme.txt", "read me\n", false}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        write_file("tovik.lock", c.lock);
        auto refused = install_plugin();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().chain(), c.refused);
        EXPECT_EQ(read_file("tovik.lock"), c.lock);
        EXPECT_FALSE(fs::exists(plugin_dir()));
    }
}

}  // namespace
}  // namespace tovik
