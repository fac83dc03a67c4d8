// `update --check` says what `update` does. For each situation of the check,
// against the local store: the check, then `update`, then the check again.
// 0: the update succeeds and changes no file and no lock record. 4: the
// update installs or changes a package or runs a kept init script. 1: the
// update fails, and, unless what it did install mends the cause, the next
// check fails the same way. After an update that succeeds, the check says 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/publish_command.hpp"
#include "manifest/json_value.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/tool_files.hpp"
#include "support/command_run.hpp"
#include "support/fixture_programs.hpp"
#include "support/folder_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "update/init_library_store_fixture.hpp"
#include "update/package_install_runs.hpp"
#include "update/pending_init.hpp"
#include "update/update_command.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using test_support::run_captured;

class CheckUpdateAgreement;

struct AgreementCase {
    const char* name;  // the test's name: letters, digits and '_'
    // Brings the application folder and the store into the situation.
    std::function<void(CheckUpdateAgreement&)> arrange;
    int check;  // what the first check exits with: 0, 4 or 1
    // The start of lines the first check prints before its report.
    std::vector<std::string> printed = {};
    // With 1: a text that both the check's failure and the update's name.
    std::string failure = {};
    // With 1: the failed update also leaves every file and lock record as it was.
    bool unchanged = false;
    // The start of lines the first check must not print before its report.
    std::vector<std::string> not_printed = {};
    // With 1: the next check fails the same way; false where the failed update installed what mends the cause.
    bool fails_again = true;
};

class CheckUpdateAgreement : public testing::InitLibraryStoreTest,
                             public ::testing::WithParamInterface<AgreementCase> {
public:
    using InitLibraryStoreTest::place_companion;
    using InitLibraryStoreTest::publish_design_package;
    using InitLibraryStoreTest::publish_plugin_with_dependencies;
    using InitLibraryStoreTest::put;

    fs::path app_dir() const { return app_.path(); }

    // The application "ostrax" 1.0.0 with these dependency maps (JSON members).
    void declare(const std::string& dependencies) {
        testing::write_file(app_.path() / "tovik.json",
                            R"({"name": "ostrax", "version": "1.0.0")" +
                                (dependencies.empty() ? std::string() : ", " + dependencies) + "}");
    }

    // The core package `name`: one data file, and these further manifest members.
    void publish_core(const std::string& name, const std::string& version, const std::string& members = "") {
        publish_design_package("core", name, version, {{"doc", name + ".txt", name + " " + version + "\n"}}, members);
    }

    // The package `name` 1.0.0 of a store folder with the one export `file`, declared beside what is declared.
    void declare_one_file_package(const std::string& folder, const std::string& name, const std::string& file,
                                  bool digest = true, const std::string& members = "") {
        publish_design_package(folder, name, "1.0.0", {{"f", file, name + " bytes\n", digest}}, members);
        const std::string map = folder == "core"     ? "dependencies-core"
                                : folder == "system" ? "dependencies-sys"
                                : folder == "webs"   ? "dependencies-web"
                                                     : "dependencies-model";
        JsonValue manifest = parse_json_value(testing::read_file(app_.path() / "tovik.json")).value();
        manifest[map][name] = "1.0.0";
        testing::write_file(app_.path() / "tovik.json", value_to_pretty_json(manifest));
    }

    CommandRun update() { return run_captured(run_update_command, UpdateArgs{}); }

    CommandRun check() {
        UpdateArgs args;
        args.check = true;
        args.json = true;
        return run_captured(run_update_command, std::move(args));
    }

    // Runs the update, which must succeed.
    void install() {
        auto run = update();
        ASSERT_TRUE(run.result) << run.result.error().message << "\n" << run.out;
    }

    // The core package `name` published, declared at its version and installed.
    void install_core(const std::string& name, const std::string& version = "1.0.0") {
        publish_core(name, version);
        declare(R"("dependencies-core": {")" + name + R"(": ")" + version + R"("})");
        install();
    }

    // The platform the check and the update see from here to the end of the test.
    void run_on(const std::string& platform) { row_platform_.emplace("TOVIK_PLATFORM", platform); }

    // The system library "dual", with a build for windows and one for linux,
    // published at `version` for one platform, as its author publishes.
    void publish_dual(const std::string& version, const std::string& platform) {
        JsonValue manifest = fs::exists(dual_ / "tovik.json")
                                 ? parse_json_value(testing::read_file(dual_ / "tovik.json")).value()
                                 : JsonValue::object();
        manifest["name"] = "dual";
        manifest["type"] = "sys";
        manifest["version"] = version;
        for (const std::string p : {"windows", "linux"}) {
            testing::write_file_making_folders(dual_ / "build" / p / "dual.dll", p + " build " + version);
            manifest["platform-exports"][p]["build/" + p + "/dual.dll"] = "dual.dll";
        }
        testing::write_file_making_folders(dual_ / "tovik.json", value_to_pretty_json(manifest));
        PublishArgs args;
        args.dir = dual_;
        args.platform = platform;
        const CommandRun run = run_captured(&run_publish_command, args);
        ASSERT_TRUE(run.result) << platform << ": " << run.result.error().message << "\n" << run.out;
    }

    // On linux: "dual" 1.0.0 published for both platforms and installed
    // through these dependency maps, then 2.0.0 published for windows alone.
    void install_dual_before_its_linux_build(const std::string& dependencies) {
        run_on("linux");
        publish_dual("1.0.0", "windows");
        publish_dual("1.0.0", "linux");
        declare(dependencies);
        install();
        ASSERT_EQ(testing::read_file(app_.path() / "libary/dual.dll"), "linux build 1.0.0");
        publish_dual("2.0.0", "windows");
    }

private:
    testing::ScratchDir authoring_;
    const fs::path dual_ = authoring_ / "dual";
    std::optional<testing::ScopedEnv> row_platform_;
};

// Prints a case by its name in test reports.
void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

// The application folder without the run lock's file, which the first run in a folder makes (empty) and leaves.
std::map<std::string, std::string> folder_state(const fs::path& dir) {
    auto tree = testing::folder_tree(dir);
    tree.erase(std::string(tool_files::run_lock));
    return tree;
}

int exit_code(const CommandRun& run) { return run.result ? 0 : run.result.error().code; }

std::string failure_of(const CommandRun& run) { return run.result ? std::string() : run.result.error().message; }

// The lines a check printed before its JSON report.
std::vector<std::string> lines_before_report(const CommandRun& run) {
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line) && !line.starts_with("{");) lines.push_back(line);
    return lines;
}

TEST_P(CheckUpdateAgreement, TheCheckSaysWhatTheUpdateDoes) {
    const AgreementCase& c = GetParam();
    c.arrange(*this);
    if (HasFatalFailure()) return;

    const CommandRun first = check();
    ASSERT_EQ(exit_code(first), c.check) << failure_of(first) << "\n" << first.out;
    const auto printed = lines_before_report(first);
    for (const auto& start : c.printed) {
        EXPECT_TRUE(std::any_of(printed.begin(), printed.end(), [&](const std::string& l) { return l.starts_with(start); }))
            << "not printed: " << start << "\n" << first.out;
    }
    for (const auto& start : c.not_printed) {
        EXPECT_FALSE(std::any_of(printed.begin(), printed.end(), [&](const std::string& l) { return l.starts_with(start); }))
            << "printed: " << start << "\n" << first.out;
    }

    const auto before = folder_state(app_.path());
    const CommandRun updated = update();
    const auto after = folder_state(app_.path());
    switch (c.check) {
        case 0:
            EXPECT_TRUE(updated.result) << failure_of(updated) << "\n" << updated.out;
            EXPECT_EQ(after, before) << "the update changed what the check called current\n" << updated.out;
            break;
        case 4:
            EXPECT_NE(after, before) << "the update did nothing the check asked for\n" << updated.out;
            break;
        default:
            EXPECT_EQ(exit_code(updated), 1) << updated.out;
            EXPECT_NE(failure_of(first).find(c.failure), std::string::npos) << failure_of(first);
            EXPECT_NE(failure_of(updated).find(c.failure), std::string::npos) << failure_of(updated);
            if (c.unchanged) {
                EXPECT_EQ(after, before) << "the failed update changed the folder\n" << updated.out;
            }
    }
    if (!updated.result) {
        if (c.check != 1 || !c.fails_again) return;
        const CommandRun again = check();
        EXPECT_EQ(exit_code(again), 1) << again.out;
        EXPECT_EQ(failure_of(again), failure_of(first)) << "the next check says otherwise";
        return;
    }
    const CommandRun again = check();
    EXPECT_EQ(exit_code(again), 0) << failure_of(again) << "\n" << again.out;
}

// A library whose init script calls the library "helper", which is not there
// until the test puts it there.
void publish_library_calling_helper(CheckUpdateAgreement& t, const std::string& name) {
    t.publish_design_package(
        "system", name, "1.0.0",
        {{"lib", name + ".dll", testing::read_file(TOVIK_SETUP_FIXTURE_LIBRARY)},
         {"setup", "setup.json", R"({"requests": [{"library": "helper", "symbol": "log_call", "body": {"from": ")" + name + R"("}}]})"}},
        R"("init": ["./setup.json"])");
}

const std::string rsame_clash = "web rsame: 包 rsame 已作为 系统库 安装；tovik.lock 按包名记录，同名的 Web 资源 包无法同时安装";

void publish_rsame_in_two_kinds(CheckUpdateAgreement& t) {
    t.publish_design_package("system", "rsame", "1.0.1", {{"lib", "rsame.txt", "system rsame\n"}});
    t.publish_design_package("webs", "rsame", "1.0.0", {{"page", "index.html", "<html></html>"}});
    t.declare(R"("dependencies-sys": {"rsame": "1.0.1"}, "dependencies-web": {"rsame": "1.0.0"})");
}

// The design plugin "demo" installed with its dependencies, none of them declared.
void install_plugin_undeclared(CheckUpdateAgreement& t) {
    t.declare("");
    t.publish_plugin_with_dependencies();
    t.place_companion();
    auto installed = run_design_package_install("demo", false, std::nullopt, false);
    ASSERT_TRUE(installed) << installed.error().chain();
}

// The core package "mover" 1.0.0 with the file shared.dat installed; then
// mover 2.0.0 without it and "taker" 1.0.0 with it are published. With
// `taker_first`, mover 2.0.0 depends on taker, so the update comes to taker
// while mover's record still lists the file.
void move_a_file_between_packages(CheckUpdateAgreement& t, bool taker_first) {
    t.publish_design_package("core", "mover", "1.0.0", {{"f", "shared.dat", "mover's\n"}});
    t.declare(R"("dependencies-core": {"mover": "^1.0.0"})");
    t.install();
    t.publish_design_package("core", "taker", "1.0.0", {{"f", "shared.dat", "taker's\n"}});
    t.publish_design_package("core", "mover", "2.0.0", {{"g", "mover.dat", "mover 2\n"}},
                             taker_first ? R"("dependencies-core": {"taker": "1.0.0"})" : "");
    t.declare(R"("dependencies-core": {"mover": "*", "taker": "1.0.0"})");
}

const AgreementCase agreement_cases[] = {
    {"EverythingCurrent", [](CheckUpdateAgreement& t) { t.install_core("alpha"); }, 0},
    {"ANewerVersionOfADeclaredPackage",
     [](CheckUpdateAgreement& t) {
         t.install_core("alpha");
         t.publish_core("alpha", "1.1.0");
     },
     4},
    {"ADeclaredPackageNotInstalled",
     [](CheckUpdateAgreement& t) {
         t.publish_core("alpha", "1.0.0");
         t.declare(R"("dependencies-core": {"alpha": "1.0.0"})");
     },
     4},
    {"AnInstalledPackageWhoseFilesAreGone",
     [](CheckUpdateAgreement& t) {
         t.install_core("alpha");
         fs::remove(t.app_dir() / "alpha.txt");
     },
     4},
    {"ANewerVersionOfAPackageReachedThroughADeclaredOne",
     [](CheckUpdateAgreement& t) {
         t.publish_core("delta", "1.0.0");
         t.publish_core("beta", "1.0.0", R"("dependencies-core": {"delta": "*"})");
         t.declare(R"("dependencies-core": {"beta": "1.0.0"})");
         t.install();
         t.publish_core("delta", "1.1.0");
     },
     4},
    {"ANewerApplication",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         t.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.1.0"})");
     },
     4, {"  应用 ostrax 有新版本: v1.0.0 -> v1.1.0"}},
    // A package whose declaration the user removed: the update leaves it alone.
    {"ANewerVersionOfAPackageOnlyTheLockLists",
     [](CheckUpdateAgreement& t) {
         t.install_core("alpha");
         t.declare("");
         t.publish_core("alpha", "1.1.0");
     },
     0, {"  核心包 alpha 未在 tovik.json 声明，update 不会更新它（tovik install core alpha）"}},
    // `tovik install plugin demo` whose library's init script failed: the
    // next update runs it once its cause is mended, although nothing
    // declares the library; the plugin's install is what updates them.
    {"AKeptInitScriptOfADesignPackagesDependency",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         t.publish_plugin_with_dependencies();
         publish_library_calling_helper(t, "render");
         t.place_companion();
         EXPECT_FALSE(run_design_package_install("demo", false, std::nullopt, false));  // the script fails
         auto again = run_design_package_install("demo", false, std::nullopt, false);
         ASSERT_TRUE(again) << again.error().chain();
         ASSERT_TRUE(read_pending_init().value().library_jobs.at(0).failed);
         testing::place_setup_library(t.app_dir(), "helper");  // the cause mended
     },
     4,
     {"  系统库 render 未在 tovik.json 声明，update 不会更新它（tovik install plugin demo）",
      "  核心包 host 未在 tovik.json 声明，update 不会更新它（tovik install plugin demo）",
      "  设计插件 demo 未在 tovik.json 声明，update 不会更新它（tovik install plugin demo）"}},
    // A library whose update a killed run had started: the update installs it again.
    {"AnUpdateCutShort",
     [](CheckUpdateAgreement& t) {
         t.publish_design_package("system", "lib1", "1.0.0", {{"data", "lib1.txt", "lib1\n"}});
         t.declare(R"("dependencies-sys": {"lib1": "1.0.0"})");
         t.install();
         ASSERT_TRUE(write_pending_init({{"lib1"}, {}, {}}));
     },
     4, {"  系统库 lib1 上次更新未完成，update 会重新安装它"}},
    // The update skips an optional package on any read error.
    {"AnOptionalPackageTheIndexListsWithoutAManifest",
     [](CheckUpdateAgreement& t) {
         t.put("core/packages.json", R"({"packages": {"ghost2": "1.0.0"}})");
         t.declare(R"("dependencies-core": {"ghost2": "?1.0.0"})");
     },
     0, {"  警告: 跳过 核心包 ghost2: 读取 core/ghost2/tovik.json 失败: "}},
    {"AnOptionalPackageNotPublished",
     [](CheckUpdateAgreement& t) { t.declare(R"("dependencies-core": {"ghost": "?1.0.0"})"); }, 0},
    // A publish that stored its manifests and then failed on the index.
    {"AnIndexBehindItsManifest",
     [](CheckUpdateAgreement& t) {
         t.install_core("gamma", "1.0.1");
         t.put("core/packages.json", R"({"packages": {"gamma": "1.0.0"}})");
     },
     0},
    {"AnIndexAheadOfItsManifest",
     [](CheckUpdateAgreement& t) {
         t.install_core("gamma");
         t.put("core/packages.json", R"({"packages": {"gamma": "1.0.1"}})");
     },
     0},
    {"ADeclaredPackageWhoseManifestCannotBeParsed",
     [](CheckUpdateAgreement& t) {
         t.install_core("alpha");
         t.put("core/packages.json", R"({"packages": {"alpha": "1.0.0"}})");
         t.put("core/alpha/tovik.json", "{ not json");
     },
     1, {}, "核心包 alpha: 解析 core/alpha/tovik.json 失败: "},
    {"ADeclarationTheStoreCannotMeet",
     [](CheckUpdateAgreement& t) {
         t.install_core("alpha");
         t.publish_core("alpha", "0.9.0");
     },
     1, {}, "核心包 alpha 声明 1.0.0，线上只有 0.9.0（无法满足声明版本）"},
    // One name in two kinds: the first installs, the second never can.
    {"OneNameInTwoKindsNotInstalled", publish_rsame_in_two_kinds, 4},
    {"OneNameInTwoKindsOneInstalled",
     [](CheckUpdateAgreement& t) {
         publish_rsame_in_two_kinds(t);
         EXPECT_FALSE(t.update().result);
     },
     1, {}, rsame_clash},
    // A package built per platform, between its author's windows and linux
    // publishes of a new version: a linux machine finds no build of it.
    {"ANewerVersionNotYetPublishedForThisPlatform",
     [](CheckUpdateAgreement& t) { t.install_dual_before_its_linux_build(R"("dependencies-sys": {"dual": "1.0.0"})"); },
     1, {}, "包 dual 未发布平台 linux", true},
    {"ANewerVersionNotYetPublishedForThisPlatformOfAPackageReachedThroughADeclaredOne",
     [](CheckUpdateAgreement& t) {
         t.publish_core("hub", "1.0.0", R"("dependencies-sys": {"dual": "*"})");
         t.install_dual_before_its_linux_build(R"("dependencies-core": {"hub": "1.0.0"})");
     },
     1, {}, "包 dual 未发布平台 linux", true},
    // An application the store has at the version tovik.json names, which
    // tovik.lock does not record yet: the update installs it.
    {"AnApplicationNotRecorded",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         t.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
     },
     4},
    {"AnOptionalPackageWhoseManifestCannotBeParsed",
     [](CheckUpdateAgreement& t) {
         t.put("core/packages.json", R"({"packages": {"ghost2": "1.0.0"}})");
         t.put("core/ghost2/tovik.json", "{ not json");
         t.declare(R"("dependencies-core": {"ghost2": "?1.0.0"})");
     },
     0, {"  警告: 跳过 核心包 ghost2: 解析 core/ghost2/tovik.json 失败: "}},
    // A package only the lock lists, whose store version cannot be read: the update never reads it.
    {"APackageOnlyTheLockListsThatTheStoreCannotGive",
     [](CheckUpdateAgreement& t) {
         t.install_core("alpha");
         t.declare("");
         t.put("core/packages.json", R"({"packages": {}})");
         t.put("core/alpha/tovik.json", "{ not json");
     },
     0, {"  检查 alpha 线上版本失败: ", "  核心包 alpha 未在 tovik.json 声明，update 不会更新它（tovik install core alpha）"}},
    // A declaration the store cannot meet stays as written: the update
    // installs what the store has, and fails on the declaration every time.
    {"ARangeTheStoreCannotMeet",
     [](CheckUpdateAgreement& t) {
         t.publish_core("un", "1.0.0");
         t.declare(R"("dependencies-core": {"un": "^2.0.0"})");
     },
     1, {}, "核心包 un 声明范围 ^2.0.0，线上版本 1.0.0 不满足"},
    {"ADeclarationRaisedAboveWhatTheStoreHas",
     [](CheckUpdateAgreement& t) {
         t.install_core("un");
         t.declare(R"("dependencies-core": {"un": "^2.0.0"})");
     },
     1, {}, "核心包 un 声明范围 ^2.0.0，线上版本 1.0.0 不满足", true},
    // A declared package the store does not have: one read, named as the update names it.
    {"ADeclaredPackageNotInTheStore",
     [](CheckUpdateAgreement& t) { t.declare(R"("dependencies-core": {"nosuch": "1.0.0"})"); },
     1, {"  读取失败 (尝试 1/3)", "  读取失败 (尝试 2/3)"}, "核心包 nosuch: 读取 core/nosuch/tovik.json 失败: ", true,
     {"  检查 nosuch 线上版本失败"}},
    {"ADeclaredPackageWhoseManifestCannotBeParsedNorFoundInTheIndex",
     [](CheckUpdateAgreement& t) {
         t.put("core/broken/tovik.json", "{ not json");
         t.declare(R"("dependencies-core": {"broken": "1.0.0"})");
     },
     1, {}, "核心包 broken: 解析 core/broken/tovik.json 失败: ", true},
    // The dependencies of a design package whose store manifest cannot be
    // read: known by the manifest saved in its folder, or not named at all.
    {"ADesignPackageKnownByItsSavedManifest",
     [](CheckUpdateAgreement& t) {
         install_plugin_undeclared(t);
         t.put("design_plugins/demo/tovik.json", "{ not json");
     },
     0,
     {"  系统库 render 未在 tovik.json 声明，update 不会更新它（tovik install plugin demo）",
      "  核心包 host 未在 tovik.json 声明，update 不会更新它（tovik install plugin demo）"}},
    {"ADesignPackageWhoseManifestsCannotBeRead",
     [](CheckUpdateAgreement& t) {
         install_plugin_undeclared(t);
         t.put("design_plugins/demo/tovik.json", "{ not json");
         testing::write_file(t.app_dir() / "plugins/demo/tovik.json", "{ not json");
     },
     0, {}, {}, false, {"  系统库 render 未在 tovik.json 声明", "  核心包 host 未在 tovik.json 声明"}},
    // What the update refuses from a manifest before it downloads anything.
    {"AnExportTargetOutsideTheFolder",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         t.declare_one_file_package("core", "esc", "../esc.txt");
     },
     1, {}, "core esc: 不支持的导出目标路径（禁止绝对路径、盘符与 ..）: ../esc.txt", true},
    {"AnEmptyExportTarget",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         t.declare_one_file_package("core", "dot", "./");
     },
     1, {}, "core dot: 导出目标文件名为空", true},
    {"AModelFileInAFolder",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         t.declare_one_file_package("models", "deep", "sub/w.bin");
     },
     1, {}, "model deep: 不支持的导出路径（只允许文件名）: sub/w.bin", true},
    // Refused when the install comes to that file.
    {"ADesignPluginFileInAFolder",
     [](CheckUpdateAgreement& t) {
         t.publish_design_package("design_plugins", "nest", "1.0.0", {{"a", "a.txt", "a\n"}, {"b", "sub/b.txt", "b\n"}});
         t.declare(R"("dependencies-design-plugins": {"nest": "1.0.0"})");
     },
     1, {}, "design_plugins nest: 不支持的导出路径（只允许文件名）: sub/b.txt"},
    {"AnInitScriptOutsideThePackage",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         t.declare_one_file_package("system", "badinit", "badinit.txt", true, R"("init": ["../setup.json"])");
     },
     1, {}, "sys badinit: 路径不安全（", true},
    {"AFileOfAnotherPackage",
     [](CheckUpdateAgreement& t) {
         t.install_core("alpha");
         t.declare_one_file_package("core", "beta", "ALPHA.txt");
     },
     1, {}, "core beta: 包 beta 的文件 ALPHA.txt 属于包 alpha，已拒绝安装", true},
    {"AFileOfTheTool",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         t.declare_one_file_package("core", "grab", "tovik.lock");
     },
     1, {}, "core grab: 包 grab 的文件 tovik.lock 是 tovik 自己的文件，已拒绝安装", true},
    {"ALibraryWithoutADigest",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         t.declare_one_file_package("system", "nodigest", "nodigest.dll", false);
     },
     1, {}, "sys nodigest: 包 nodigest 的文件 nodigest.dll 没有 SHA-256 校验值", true},
    {"DesignSoftwareWithAnotherPlatformsProgram",
     [](CheckUpdateAgreement& t) {
         t.run_on("linux");
         t.put("design_soft/cad/tovik.json", R"({"name": "cad", "version": "1.0.0", "platform-exports":
             {"linux": {"prog": {"file": "cad.exe", "sha256": "00"}}}})");
         t.declare(R"("dependencies-design-soft": {"cad": "1.0.0"})");
     },
     1, {}, "design_soft cad: 设计软件 cad 的导出文件与当前平台不匹配: 导出文件没有 .bin 产物（当前平台 linux）", true},
    {"AnApplicationReleaseUnderAnotherName",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         t.put("app/ostrax/tovik.json", R"({"name": "other", "version": "1.1.0"})");
     },
     1, {}, "应用 ostrax: 线上应用配置的 name 为 other，与应用名 ostrax 不一致", true},
    // A file that moves from one package to another in one release: the
    // package that gives it up first frees it for the other; the other,
    // coming first, is refused.
    {"AFileMovedToAPackageUpdatedAfterItsOwner", [](CheckUpdateAgreement& t) { move_a_file_between_packages(t, false); },
     4},
    {"AFileMovedToAPackageUpdatedBeforeItsOwner", [](CheckUpdateAgreement& t) { move_a_file_between_packages(t, true); },
     1, {}, "core taker: 包 taker 的文件 shared.dat 属于包 mover，已拒绝安装", false, {}, false},
    // An older file under the loader's name of a library: the library's
    // install refreshes it and so owns it, and a library that comes after it
    // with a file of that name is refused.
    {"ALoaderNameTheUpdateOfALibraryMakesItsOwn",
     [](CheckUpdateAgreement& t) {
         t.declare("");
         testing::write_file_making_folders(t.app_dir() / "libary/libq.dll", "older library");
         t.declare_one_file_package("system", "qa", "libq.so");
         t.declare_one_file_package("system", "qb", "libq.dll");
     },
     1, {}, "sys qb: 包 qb 的文件 libary/libq.dll 属于包 qa，已拒绝安装"},
    // The application's own name held by a package of another kind: the
    // update cannot install the application once it is published.
    {"TheApplicationsNameInstalledAsAPackage",
     [](CheckUpdateAgreement& t) {
         t.install_core("ostrax");
         t.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
     },
     1, {}, "应用 ostrax: 包 ostrax 已作为 核心包 安装；tovik.lock 按包名记录，同名的 应用 包无法同时安装"},
};

INSTANTIATE_TEST_SUITE_P(Situations, CheckUpdateAgreement, ::testing::ValuesIn(agreement_cases),
                         [](const ::testing::TestParamInfo<AgreementCase>& info) { return info.param.name; });

// tovik.lock records by name: the web package "rsame" is not the system
// library "rsame" installed before it, whatever their versions. It fails,
// named, in the update, the single install and the check alike; nothing is
// written for it, and the library keeps its record, its files and its
// declaration.
using OneNameInTwoKinds = CheckUpdateAgreement;

TEST_F(OneNameInTwoKinds, ThePackageOfTheSecondKindFailsAndChangesNothing) {
    publish_rsame_in_two_kinds(*this);
    const CommandRun installed = update();
    ASSERT_FALSE(installed.result) << installed.out;
    EXPECT_EQ(installed.result.error(),
              (TovikError{1, "更新失败: 以下更新失败:\n  - " + rsame_clash}));
    const auto records = lock_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "rsame");
    EXPECT_EQ(records[0].type, "sys");
    EXPECT_EQ(records[0].version, "1.0.1");
    EXPECT_EQ(testing::read_file(app_dir() / "libary/rsame.txt"), "system rsame\n");
    EXPECT_FALSE(fs::exists(app_dir() / "web/rsame"));
    const auto manifest = parse_json_value(testing::read_file(app_dir() / "tovik.json")).value();
    EXPECT_EQ(manifest["dependencies-web"]["rsame"], "1.0.0") << "a declaration is synced only from its own kind";
    EXPECT_EQ(manifest["dependencies-sys"]["rsame"], "1.0.1");

    const auto state = testing::folder_tree(app_dir());
    const CommandRun again = update();
    ASSERT_FALSE(again.result);
    EXPECT_EQ(again.result.error(), installed.result.error());
    const CommandRun checked = check();
    ASSERT_FALSE(checked.result);
    EXPECT_EQ(checked.result.error(), (TovikError{1, "检查更新失败: 以下包无法安装:\n  - " + rsame_clash}));
    auto single = run_post_install_init(DependencyKind::web, "rsame", "1.0.0", true);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().chain(), rsame_clash.substr(std::string("web rsame: ").size()));
    EXPECT_EQ(testing::folder_tree(app_dir()), state);
}

// A declared package the store does not have is read once, with its
// retries, and the check names it with the update's own line.
TEST_F(CheckUpdateAgreement, ADeclaredPackageNotInTheStoreIsReadOnce) {
    declare(R"("dependencies-core": {"nosuch": "1.0.0"})");
    const CommandRun checked = check();
    const CommandRun updated = update();
    ASSERT_FALSE(checked.result);
    ASSERT_FALSE(updated.result);
    const std::string line = "\n  - 核心包 nosuch: 读取 core/nosuch/tovik.json 失败: ";
    const std::string& check_failure = checked.result.error().message;
    ASSERT_TRUE(check_failure.starts_with("检查更新失败: 以下线上版本查询失败:" + line)) << check_failure;
    EXPECT_EQ(check_failure.substr(check_failure.find(line)),
              updated.result.error().message.substr(updated.result.error().message.find(line)));
    const auto lines = lines_before_report(checked);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("  读取失败 (尝试 1/3)") && l.find("core/nosuch") != std::string::npos;
                            }),
              1)
        << checked.out;
}

// `tovik install web rsame` beside the library "rsame" fails before it
// installs anything, also what the web package depends on.
TEST_F(OneNameInTwoKinds, ASingleInstallInstallsNothingForIt) {
    publish_design_package("system", "rsame", "1.0.1", {{"lib", "rsame.txt", "system rsame\n"}});
    publish_core("rdep", "1.0.0");
    publish_design_package("webs", "rsame", "1.0.0", {{"page", "index.html", "<html></html>"}},
                           R"("dependencies-core": {"rdep": "1.0.0"})");
    declare(R"("dependencies-sys": {"rsame": "1.0.1"})");
    install();
    const auto state = testing::folder_tree(app_dir());

    auto single = run_post_install_init(DependencyKind::web, "rsame", "1.0.0", true);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().chain(), rsame_clash.substr(std::string("web rsame: ").size()));
    EXPECT_EQ(testing::folder_tree(app_dir()), state) << "rdep: " << locked_names().size();
}

// A lock that holds two records of one name (written by hand): the record
// whose files are gone is dropped, not the other kind's, which keeps its
// name, its files and its record.
TEST_F(OneNameInTwoKinds, TheRecordWhoseFilesAreGoneIsTheOnlyOneDropped) {
    publish_rsame_in_two_kinds(*this);
    declare(R"("dependencies-web": {"rsame": "1.0.0"})");
    install();
    auto records = lock_records();
    ASSERT_EQ(records.size(), 1u);
    records.push_back(PackageLock{"rsame", std::nullopt, "1.0.1", "1.0.1", "sys", {{"lib", "rsame.txt"}}});
    ASSERT_TRUE(write_lock_packages(records));
    const PackageLock web = records[0];
    declare(R"("dependencies-sys": {"rsame": "1.0.1"}, "dependencies-web": {"rsame": "1.0.0"})");

    const CommandRun checked = check();
    EXPECT_EQ(exit_code(checked), 1) << checked.out;
    ASSERT_EQ(lock_records(), std::vector<PackageLock>{web}) << checked.out;
    const CommandRun updated = update();
    EXPECT_EQ(exit_code(updated), 1) << updated.out;
    EXPECT_NE(failure_of(updated).find("sys rsame: 包 rsame 已作为 Web 资源 安装"), std::string::npos)
        << failure_of(updated);
    EXPECT_EQ(lock_records(), std::vector<PackageLock>{web});
    EXPECT_EQ(testing::read_file(app_dir() / "web/rsame/index.html"), "<html></html>");
    EXPECT_FALSE(fs::exists(app_dir() / "libary/rsame.txt"));
}

// A run killed while it installed the library "rsame" for the first time
// left its mark; the model "rsame" was installed since. The next update
// drops no record of the model: the library is refused beside it.
TEST_F(OneNameInTwoKinds, AnUnfinishedUpdateDropsNoRecordOfAnotherKind) {
    publish_design_package("system", "rsame", "1.0.1", {{"lib", "rsame.txt", "system rsame\n"}});
    publish_design_package("models", "rsame", "1.0.0", {{"weights", "rsame.bin", "model rsame\n"}});
    declare(R"("dependencies-model": {"rsame": "1.0.0"})");
    install();
    const auto model = lock_records();
    ASSERT_EQ(model.size(), 1u);
    ASSERT_TRUE(write_pending_init({{"rsame"}, {}, {}}));
    declare(R"("dependencies-sys": {"rsame": "1.0.1"}, "dependencies-model": {"rsame": "1.0.0"})");

    const CommandRun updated = update();
    EXPECT_EQ(exit_code(updated), 1) << updated.out;
    EXPECT_NE(failure_of(updated).find("sys rsame: 包 rsame 已作为 模型 安装"), std::string::npos)
        << failure_of(updated);
    EXPECT_EQ(lock_records(), model);
    EXPECT_FALSE(fs::exists(app_dir() / "libary/rsame.txt"));
}

}  // namespace
}  // namespace tovik
