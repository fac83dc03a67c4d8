// `tovik test` installing dependencies and test dependencies from the
// signature-checking store into .tovik/env.
#include <gtest/gtest.h>

#include "authoring/test_command.hpp"
#include "base/environment.hpp"
#include "manifest/json_value.hpp"
#include "manifest/tovik_config.hpp"
#include "support/command_run.hpp"
#include "support/fixture_files.hpp"
#include "update/design_package_store_fixture.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using testing::read_file;

// The store fixture makes its application directory current and TOVIK_APP_DIR;
// the package under test lies in a folder of its own.
class TestCommandStore : public testing::DesignPackageStoreTest {
protected:
    // manifest_only is set because the manifests in these tests declare no exports; the dependency
    // steps still run in full.
    CommandRun run(const std::string& manifest, bool json = true) {
        test_support::write_file(pkg_, "tovik.json", manifest);
        TestArgs args;
        args.dir = pkg_;
        args.manifest_only = true;
        args.json = json;
        // The console collects text across runs. Clearing it here ties the captured output to this
        // call alone.
        console_.clear();
        CommandResult result = run_test_command(args);
        return {std::move(result), console_.out(), console_.err()};
    }

    JsonValue json_of(const CommandRun& r) {
        // The engine may print lines before the JSON, so the last line is cut out. The search
        // starts at size - 2 to step over the final newline: in "x\n{}\n", five characters, it
        // starts at 3, finds the newline at 1, and the text from 2 on is the JSON.
        const auto line_start = r.out.rfind('\n', r.out.size() - 2);
        auto value = parse_json_value(r.out.substr(line_start == std::string::npos ? 0 : line_start + 1));
        EXPECT_TRUE(value) << r.out;
        return value.value_or(JsonValue());
    }

    // Labels keep the order of the report, which lets the tests check the sequence of steps as
    // well as their outcome.
    static std::vector<std::string> labels(const JsonValue& out, bool ok) {
        std::vector<std::string> found;
        for (const auto& item : out.at("checks"))
            if (item.at("ok") == ok) found.push_back(item.at("label"));
        return found;
    }

    // The process state the command changes while it installs is back as it was.
    void expect_state_restored(const std::optional<std::string>& app_dir) {
        // Installing works with the current directory and TOVIK_APP_DIR of the process. Were one
        // left changed, later relative paths and store lookups would point into the environment.
        EXPECT_EQ(fs::current_path(), app_.path());
        EXPECT_EQ(raw_environment_value("TOVIK_APP_DIR"), app_dir);
    }

    // pkg_dir_ is declared before the two paths derived from it, because members are initialised
    // in that order.
    testing::ScratchDir pkg_dir_;
    fs::path pkg_ = pkg_dir_.path();
    fs::path env_ = pkg_ / ".tovik/env";
};

TEST_F(TestCommandStore, DependenciesAndTestDependenciesInstallIntoTheEnvironment) {
    publish_design_package("system", "lib", "1.0.0", {{"lib", "lib.dll", "library"}});
    // helper itself needs lib 1.0.0, the same version that the tested manifest asks for, so lib is
    // required from two sides.
    publish_design_package("core", "helper", "1.1.0", {{"doc", "helper.txt", "helper"}},
                           R"("dependencies-sys": {"lib": "1.0.0"})");
    const CommandRun r = run(R"({"name": "mine", "version": "0.1.0", "type": "core",
        "dependencies-sys": {"lib": "1.0.0"}, "dependencies-core": {"helper": "^1.0"},
        "test-dependency": {"core": {"helper": "^1.1"}}})");
    ASSERT_TRUE(r.result) << r.result.error().message << "\n" << r.out;
    expect_state_restored(app_dir_);

    EXPECT_EQ(read_file(env_ / "libary/lib.dll"), "library");
    EXPECT_EQ(read_file(env_ / "helper.txt"), "helper");
    // The install must lock the environment folder only; the application directory gets no lock
    // file.
    EXPECT_FALSE(fs::exists(app_.path() / "tovik.lock"));
    auto test_manifest = parse_manifest_json(read_file(env_ / "tovik.json"));
    ASSERT_TRUE(test_manifest);
    // The manifest written into the environment holds the merged ranges: helper is asked for as
    // ^1.0 and as ^1.1, and the test dependency wins.
    EXPECT_EQ(test_manifest->dependencies_core, (DependencyMap{{"helper", "^1.1"}}));
    EXPECT_EQ(test_manifest->test_dependency.at("core"), (DependencyMap{{"helper", "^1.1"}}));

    const JsonValue out = json_of(r);
    // lib appears once although two packages require it, and it comes before helper, which depends
    // on it. The declared range of helper is the merged ^1.1, while version is what was really
    // installed.
    const JsonValue expected = JsonValue::array({
        {{"type", "sys"}, {"name", "lib"}, {"version", "1.0.0"}, {"declared", "1.0.0"}, {"target", env_.string()}},
        {{"type", "core"}, {"name", "helper"}, {"version", "1.1.0"}, {"declared", "^1.1"}, {"target", env_.string()}},
    });
    EXPECT_EQ(out.at("dependencies"), expected);
    EXPECT_EQ(labels(out, false), std::vector<std::string>{});
    const auto passed = labels(out, true);
    // The first three passed items belong to the steps before the dependencies. Positions 3 to 5
    // are the dependency items, and position 6 must already be the rehearsal, so this fixes the
    // order of the steps.
    const std::vector<std::string> dependency_items(passed.begin() + 3, passed.begin() + 6);
    EXPECT_EQ(dependency_items, (std::vector<std::string>{"测试依赖清单已就绪", "测试依赖 sys/lib", "测试依赖 core/helper"}));
    EXPECT_EQ(passed[6], "演练目录已创建");
    // The engine's lines come before the command's own output.
    EXPECT_LT(r.out.find("更新核心包: helper"), r.out.find("{\"checks\""));
}

TEST_F(TestCommandStore, AFailingDependencyRestoresTheDirectoryAndTheVariable) {
    // The variable is tried set and unset. Unset has to come back as unset and not as an empty
    // string, which raw_environment_value tells apart through its optional.
    for (const std::optional<std::string>& app_dir : {std::optional<std::string>(app_dir_), std::optional<std::string>()}) {
        testing::ScopedEnv variable("TOVIK_APP_DIR", app_dir);
        const CommandRun r = run(R"({"name": "mine", "version": "0.1.0", "type": "core",
            "test-dependency": {"sys": {"absent": "1.0.0"}}})", false);
        ASSERT_FALSE(r.result);
        // The failed download is one report item with code 1, whereas a failed self-check ends
        // with code 3.
        EXPECT_EQ(r.result.error(), (TovikError{1, "包自检失败: 1 项"}));
        expect_state_restored(app_dir);
        EXPECT_NE(r.out.find("FAIL 依赖安装  依赖下载失败: "), std::string::npos) << r.out;
        // Once a dependency has failed, no rehearsal is started, so its directory is not mentioned
        // anywhere.
        EXPECT_EQ(r.out.find("演练目录"), std::string::npos) << r.out;
    }
}

TEST_F(TestCommandStore, AnInstallThatRecordsNothingFailsTwoItems) {
    // The only test dependency is the package itself, which the engine never installs.
    publish_design_package("core", "mine", "0.1.0", {{"doc", "mine.txt", "mine"}});
    const CommandRun r = run(R"({"name": "mine", "version": "0.1.0", "type": "core",
        "test-dependency": {"core": {"mine": "0.1.0"}}})");
    ASSERT_FALSE(r.result);
    // The missing lock file and the missing records are counted separately, which makes two failed
    // items out of one cause.
    EXPECT_EQ(r.result.error(), (TovikError{1, "包自检失败: 2 项"}));
    expect_state_restored(app_dir_);
    const JsonValue out = json_of(r);
    EXPECT_EQ(labels(out, false), (std::vector<std::string>{"测试依赖安装", "依赖安装"}));
    // Both failures stand at the end of the list, the missing lock file first, since nothing runs
    // after them.
    EXPECT_EQ(out.at("checks")[out.at("checks").size() - 2].at("detail"), "更新引擎未写入 tovik.lock");
    EXPECT_EQ(out.at("checks").back().at("detail"), "测试依赖安装未产生锁文件记录");
    // The dependency list is present and empty, while work_dir is left out altogether because no
    // rehearsal took place.
    EXPECT_EQ(out.at("dependencies"), JsonValue::array());
    EXPECT_FALSE(out.contains("work_dir"));
}

TEST_F(TestCommandStore, ADesignPluginTestDependencyCallsTheHookInTheEnvironment) {
    publish_design_package("core", "host", "1.0.0",
                           {{"hook", "libary/plugin_lib.dll", read_file(testing::plugin_hook_library)}});
    publish_design_package("design_plugins", "demo", "1.2.0", {{"script", "demo.js", "plugin code"}},
                           R"("dependencies-core": {"host": "1.0.0"})");
    const CommandRun r = run(R"({"name": "mine", "version": "0.1.0", "type": "core",
        "test-dependency": {"design_plugins": {"demo": "1.2.0"}}})");
    ASSERT_TRUE(r.result) << r.result.error().message << "\n" << r.out;
    expect_state_restored(app_dir_);
    // The logged path is compared in its resolved form; a scratch directory reached through a link
    // would otherwise differ in spelling only.
    const fs::path env = fs::canonical(env_);
    // The whole log is compared, so the hook must have been called exactly once, with the plugin's
    // folder inside the environment.
    EXPECT_EQ(read_file(env / "hook.log"), "install_plugin {\"dir\":\"" + (env / "plugins/demo").string() + "\"}\n");
    EXPECT_EQ(read_file(env / "plugins/demo/demo.js"), "plugin code");
    EXPECT_FALSE(fs::exists(app_.path() / "hook.log"));
    std::vector<std::string> names;
    const JsonValue out = json_of(r);
    for (const auto& record : out.at("dependencies")) names.push_back(record.at("name"));
    // Only demo is named in the manifest. host comes in through demo's own dependency and is
    // listed before the plugin that needs it.
    EXPECT_EQ(names, (std::vector<std::string>{"host", "demo"}));
}

}  // namespace
}  // namespace tovik
