/*
 * Runs the whole test command on package folders in a scratch directory, and tests its .gitignore
 * and dependency helpers directly. The command first prepares .tovik with an emptied env folder,
 * then checks the package, and only goes on to dependencies and rehearsal when that check passes.
 * run() captures the result together with both output streams, and json_of() reads the single JSON
 * line. The tests tell two endings apart: failed items come with a full report and an error that
 * counts them, while errors such as an unreadable manifest or a refused directory leave the output
 * empty.
 */
#include "authoring/test_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "authoring/test_command_dependencies.hpp"
#include "authoring/test_command_gitignore.hpp"
#include "base/clock.hpp"
#include "manifest/json_value.hpp"
#include "support/check_items.hpp"
#include "support/command_run.hpp"
#include "support/fixture_files.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "update/folder_run_lock.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using test_support::failed;
using test_support::passed;
using test_support::run_captured;
using test_support::write_file;
using testing::read_file;

// The export needs build/tool.exe in the package. A test that wants to pass the self-check has to
// create that file as well.
constexpr const char* core_manifest =
    R"({"name": "tool", "version": "1.0.0", "type": "core", "exports": {"build/tool.exe": "bin/tool.exe"}})";

// A package directory of its own, the platform fixed, no store settings used.
class TestCommandTest : public ::testing::Test {
protected:
    TestArgs args(bool json = false) {
        TestArgs a;
        a.dir = pkg_;
        a.platform = "windows";
        a.json = json;
        return a;
    }

    // The arguments are taken by value, so a test can change its copy and run again.
    CommandRun run(TestArgs a) { return run_captured(&run_test_command, std::move(a)); }

    // No dependency is installed in these tests, so the engine prints nothing and the output must
    // be the JSON line alone, with its only newline at the end.
    JsonValue json_of(const CommandRun& r) {
        EXPECT_TRUE(r.out.ends_with("\n"));
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // one line
        auto value = parse_json_value(r.out);
        EXPECT_TRUE(value) << r.out;
        return value.value_or(JsonValue());
    }

    testing::ScratchDir root_;
    fs::path pkg_ = root_.path();
    fs::path tovik_ = pkg_ / ".tovik";
    fs::path env_ = tovik_ / "env";
    // Both variables are pinned for the length of a test: a platform or application directory set
    // on the developer's machine would otherwise change the results.
    testing::ScopedEnv platform_{"TOVIK_PLATFORM", std::string("windows")};
    testing::ScopedEnv app_dir_{"TOVIK_APP_DIR", std::nullopt};
};

TEST_F(TestCommandTest, APackageWithoutDependenciesIsRehearsedOnly) {
    write_file(pkg_, "tovik.json",
               R"({"name": "tool", "version": "1.0.0", "type": "core",
                   "platform-exports": {"windows": {"build/tool.exe": "bin/tool.exe"}}})");
    write_file(pkg_, "build/tool.exe", "tool");
    write_file(env_, "old/left-over.txt", "from an earlier run");

    // The platform is passed on as typed.
    TestArgs a = args(true);
    // The export is declared under "windows" and is still found, so the platform is matched
    // without regard to case, while the output repeats the typed spelling.
    a.platform = "Windows";
    const CommandRun r = run(a);
    ASSERT_TRUE(r.result) << r.result.error().message << r.out;
    EXPECT_EQ(r.err, "");
    const JsonValue out = json_of(r);
    // The default directory has a generated name, so it is read from the output and then used to
    // build the expected paths.
    const fs::path w = out.at("work_dir").get<std::string>();
    EXPECT_EQ(w.parent_path(), tovik_ / ("run-" + std::to_string(::getpid())));
    EXPECT_FALSE(fs::exists(w));
    EXPECT_TRUE(fs::is_empty(env_));  // emptied, and no test manifest without dependencies
    const JsonValue expected_files =
        JsonValue::array({{{"source", "build/tool.exe"}, {"target", (w / "bin/tool.exe").string()}}});
    EXPECT_EQ(out.at("files"), expected_files);
    EXPECT_EQ(out.at("dependencies"), JsonValue::array());
    EXPECT_EQ(out.at("dir"), pkg_.string());
    EXPECT_EQ(out.at("tovik_dir"), tovik_.string());
    EXPECT_EQ(out.at("env_dir"), env_.string());
    EXPECT_EQ(out.at("gitignore"), "created");
    EXPECT_EQ(out.at("kept"), false);
    EXPECT_EQ(out.at("manifest_only"), false);
    EXPECT_EQ(out.at("name"), "tool");
    EXPECT_EQ(out.at("passed"), true);
    EXPECT_EQ(out.at("platform"), "Windows");
    EXPECT_EQ(out.at("type"), "core");
    // The manifest has no uuid. The key stays in the output with a null value instead of being
    // left out.
    EXPECT_EQ(out.at("uuid"), nullptr);
    EXPECT_EQ(out.at("version"), "1.0.0");
    std::vector<std::string> labels;
    for (const auto& item : out.at("checks")) labels.push_back(item.at("label"));
    // The nine items show the order of the run: three from the self-check, then the test directory
    // and .gitignore, then four from the rehearsal.
    EXPECT_EQ(labels, (std::vector<std::string>{"tovik.json 可解析", "exports 非空", "exports 文件存在: build/tool.exe",
                                                "测试目录已就绪", ".gitignore 已创建并忽略 .tovik/", "演练目录已创建",
                                                "清单已写入演练目录", "导出文件可落盘: bin/tool.exe", "锁文件可序列化"}));
}

TEST_F(TestCommandTest, TextOutputNamesTheDirectoriesAndAKeptRehearsal) {
    write_file(pkg_, "tovik.json", core_manifest);
    write_file(pkg_, "build/tool.exe", "tool");
    TestArgs a = args();
    a.keep = true;
    // The work directory is relative to .tovik and not to the current directory, so this one
    // becomes .tovik/mine.
    a.work_dir = fs::path("mine");
    // A relative package directory is taken from the current directory.
    testing::ScopedCurrentDir cwd(root_.path().parent_path());
    // Only the last part of the path is passed on. The expected output below is absolute, so the
    // command has to resolve it before it prints.
    a.dir = root_.path().filename();

    const CommandRun r = run(a);
    ASSERT_TRUE(r.result) << r.result.error().message << r.out;
    EXPECT_TRUE(r.out.ends_with("测试目录: " + tovik_.string() + "\n依赖目录: " + env_.string() + "\n演练目录: " +
                                (tovik_ / "mine").string() + "\n已保留演练目录（--keep）\n"))
        << r.out;
    EXPECT_EQ(read_file(tovik_ / "mine/bin/tool.exe"), "tool");
    EXPECT_EQ(read_file(tovik_ / "mine/tovik.json"), core_manifest);

    // A second run empties env again and leaves the kept rehearsal alone.
    write_file(env_, "stale", "x");
    // "mine" still exists because it was kept, and an existing rehearsal directory would be
    // refused, so the second run takes another name.
    a.work_dir = fs::path("second");
    ASSERT_TRUE(run(a).result);
    EXPECT_FALSE(fs::exists(env_ / "stale"));
    EXPECT_TRUE(fs::exists(tovik_ / "mine/tovik.lock"));
    EXPECT_TRUE(fs::exists(tovik_ / "second/tovik.lock"));
}

TEST_F(TestCommandTest, FailedSelfCheckSkipsInstallAndRehearsal) {
    // The exported file is missing: one failed item of the self-check.
    write_file(pkg_, "tovik.json",
               R"({"name": "tool", "version": "1.0.0", "type": "core", "exports": {"build/tool.exe": "bin/tool.exe"},
                   "dependencies-core": {"never": "1.0.0"}})");
    const CommandRun text = run(args());
    ASSERT_FALSE(text.result);
    // A missing export file is one failed item, and a failed self-check ends with code 3.
    EXPECT_EQ(text.result.error(), (TovikError{3, "包自检失败: 1 项"}));
    // The text stops after the dependency directory: there is no rehearsal directory to name.
    EXPECT_TRUE(text.out.ends_with("依赖目录: " + env_.string() + "\n")) << text.out;
    // The manifest for the test dependencies would be written here at the start of an install, so
    // its absence shows that the step was skipped.
    EXPECT_FALSE(fs::exists(env_ / "tovik.json"));

    const CommandRun json = run(args(true));
    ASSERT_FALSE(json.result);
    EXPECT_EQ(json.result.error(), (TovikError{3, "包自检失败: 1 项"}));
    const JsonValue out = json_of(json);
    EXPECT_EQ(out.at("passed"), false);
    EXPECT_EQ(out.at("gitignore"), "unchanged");  // the first run added the block
    // Keys that describe a rehearsal are left out when there was none, so a reader of the JSON has
    // to test for them before use.
    EXPECT_FALSE(out.contains("work_dir"));
    EXPECT_FALSE(out.contains("kept"));
    EXPECT_FALSE(out.contains("files"));
    EXPECT_EQ(fs::directory_iterator(tovik_)->path(), env_);  // no rehearsal directory
}

// The rehearsal copies an init script from the package folder whatever the
// exports say; install fetches it as an export and refuses a package whose
// script none delivers. The self-check fails such a package first.
TEST_F(TestCommandTest, AnInitScriptThatNoExportDeliversFailsTheSelfCheck) {
    write_file(pkg_, "tovik.json",
               R"({"name": "w1", "version": "0.1.0", "type": "web", "exports": {"index.html": "index.html"},
                   "init": ["./setup.json"]})");
    write_file(pkg_, "index.html", "<p>");
    write_file(pkg_, "setup.json", R"({"requests": []})");
    const CommandRun r = run(args(true));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), (TovikError{3, "包自检失败: 1 项"}));
    const JsonValue out = json_of(r);
    EXPECT_FALSE(out.contains("work_dir"));
    // The whole object is compared, detail and severity included. The label repeats the script as
    // the manifest spells it, with its leading ./ kept.
    const JsonValue expected = {{"detail", "不在导出文件中，请导出它（exports / platform-exports）"},
                                {"label", "init 脚本已导出: ./setup.json"},
                                {"ok", false},
                                {"severity", "error"}};
    // The item is searched for in the full list, so the test does not depend on its position.
    EXPECT_NE(std::find(out.at("checks").begin(), out.at("checks").end(), expected), out.at("checks").end()) << r.out;
}

// An export that links out of the package, or a name that install refuses,
// fails the self-check: nothing is rehearsed, nothing outside is read.
TEST_F(TestCommandTest, ExportLinksLeavingThePackageAndUnsafeNamesFailTheSelfCheck) {
    testing::ScratchDir elsewhere;
    write_file(elsewhere.path(), "secret.txt", "not part of the package");
    fs::create_directories(pkg_ / "build");
    // The link leads to an existing file, so a plain test for existence would pass. The item has
    // to fail because the file lies outside the package.
    fs::create_symlink(elsewhere.path() / "secret.txt", pkg_ / "build/tool.exe");
    // Each manifest breaks one rule. sub/w.bin is refused for a model, whereas the core package in
    // the second row may export to bin/tool.exe.
    const std::pair<std::string, std::string> cases[] = {
        {core_manifest, "exports 文件存在: build/tool.exe"},
        {R"({"name": "../evil", "version": "1.0.0", "type": "core", "exports": {"real.exe": "bin/tool.exe"}})", "包名合法"},
        // Files that publish, or install, refuses.
        {R"({"name": "tool", "version": "1.0.0", "type": "core", "exports": {"real.exe": "../tool.exe"}})",
         "exports 文件路径合法: real.exe"},
        {R"({"name": "m", "version": "1.0.0", "type": "model", "exports": {"real.exe": "sub/w.bin"}})",
         "exports 文件路径合法: real.exe"},
    };
    // real.exe exists, so the last three manifests fail on the name or the target and not on a
    // missing source.
    write_file(pkg_, "real.exe", "tool");
    for (const auto& [manifest, item] : cases) {
        write_file(pkg_, "tovik.json", manifest);
        const CommandRun r = run(args());
        ASSERT_FALSE(r.result) << item;
        // Exactly one failed item proves that the other checks passed and that the named one is
        // the cause.
        EXPECT_EQ(r.result.error(), (TovikError{3, "包自检失败: 1 项"})) << item << "\n" << r.out;
        EXPECT_NE(r.out.find("FAIL " + item + "  "), std::string::npos) << r.out;
        EXPECT_EQ(fs::directory_iterator(tovik_)->path(), env_);  // no rehearsal directory
    }
}

TEST_F(TestCommandTest, AnUnknownTestDependencyKindStopsAtTheManifest) {
    // The manifest reader refuses the kind already, so the self-check's error is the command's.
    write_file(pkg_, "tovik.json",
               R"({"name": "tool", "version": "1.0.0", "type": "core", "exports": {},
                   "test-dependency": {"gadget": {"a": "1"}}})");
    TestArgs a = args();
    // Exports are left out of the run so that the empty export map has no part in the result.
    a.manifest_only = true;
    const CommandRun r = run(a);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), (TovikError{3, "test-dependency 包含未知包类型: gadget"})) << r.result.error().message;
    // An error from reading the manifest comes before there is a report to print, unlike failed
    // items, which are printed in full.
    EXPECT_EQ(r.out, "");
}

TEST_F(TestCommandTest, SelfCheckErrorsAndABadWorkDirEndTheCommandWithoutOutput) {
    const CommandRun missing = run(args());
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error().code, 3);
    EXPECT_EQ(missing.out, "");
    EXPECT_TRUE(fs::is_directory(env_));  // steps before the self-check have run

    write_file(pkg_, "tovik.json", core_manifest);
    write_file(pkg_, "build/tool.exe", "tool");
    TestArgs a = args(true);
    // The package itself passes its self-check here. The directory is refused later, when the
    // rehearsal starts.
    a.work_dir = fs::path("../elsewhere");
    const CommandRun outside = run(a);
    ASSERT_FALSE(outside.result);
    // The error of the rehearsal is handed on with its own code 2, and the items gathered so far
    // are not printed, even in JSON mode.
    EXPECT_EQ(outside.result.error(), (TovikError{2, "--work-dir 必须是 .tovik 内的相对路径，且不能包含 .."}));
    EXPECT_EQ(outside.out, "");
}

TEST_F(TestCommandTest, LinkedOrFileTestDirectoriesAreRefusedBeforeAnythingIsDeleted) {
    write_file(pkg_, "tovik.json", core_manifest);
    testing::ScratchDir elsewhere;
    write_file(elsewhere.path(), "precious.txt", "keep me");
    // The env folder inside the link's target matters: a command that followed a linked .tovik
    // would find this env and empty it, and the loss of the file would show.
    write_file(elsewhere.path(), "env/precious.txt", "keep me");
    struct Case {
        std::string setup;
        std::string message;
    };
    const Case cases[] = {
        {"tovik-link", "创建 .tovik 目录失败: " + tovik_.string() + " 不是目录（符号链接或文件）"},
        {"tovik-file", "创建 .tovik 目录失败: " + tovik_.string() + " 不是目录（符号链接或文件）"},
        {"env-link", "清理 .tovik/env 失败: " + env_.string() + " 不是目录（符号链接或文件）"},
        {"env-file", "清理 .tovik/env 失败: " + env_.string() + " 不是目录（符号链接或文件）"},
    };
    for (const Case& c : cases) {
        // remove_all deletes a link and not what it points to, so the previous case is cleared
        // without touching elsewhere.
        fs::remove_all(tovik_);
        if (c.setup == "tovik-link") fs::create_directory_symlink(elsewhere.path(), tovik_);
        if (c.setup == "tovik-file") write_file(pkg_, ".tovik", "a file");
        // The env cases need a real .tovik, so that the run gets past the first check and reaches
        // the one on env.
        if (c.setup.starts_with("env-")) fs::create_directory(tovik_);
        if (c.setup == "env-link") fs::create_directory_symlink(elsewhere.path() / "env", env_);
        if (c.setup == "env-file") write_file(tovik_, "env", "a file");
        const CommandRun r = run(args());
        ASSERT_FALSE(r.result) << c.setup;
        // The two pairs fail at different steps: a bad .tovik is reported as failed creation, a
        // bad env as failed clearing. A link and a plain file get the same words.
        EXPECT_EQ(r.result.error(), (TovikError{1, c.message})) << c.setup;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(elsewhere.path() / "precious.txt"), "keep me");
        EXPECT_EQ(read_file(elsewhere.path() / "env/precious.txt"), "keep me");
    }
    // The last case left a plain file in the place of env. It must survive the refusal as well.
    EXPECT_EQ(read_file(tovik_ / "env"), "a file");
}

// Each run empties the dependency folder: a second run waits for the first
// and gives up with the message, leaving the folder alone.
TEST_F(TestCommandTest, AnotherRunOnThePackageKeepsItsDependencyFolder) {
    write_file(pkg_, "tovik.json", core_manifest);
    write_file(env_, "installed.txt", "the other run's");
    // The test plays the other run by taking the same lock file that the command uses. The
    // variable holds the lock until the test ends.
    auto other = FolderRunLock::acquire(tovik_ / ".tovik-run.lock", env_, std::chrono::milliseconds(0));
    ASSERT_TRUE(other);
    // The sleeper records the pauses instead of waiting, so the command's retries take no real
    // time.
    auto sleeper = std::make_shared<RecordingSleeper>();
    ScopedSleeper no_waiting(sleeper);
    const CommandRun r = run(args());
    ASSERT_FALSE(r.result);
    // The message names the dependency folder that is in use and not the lock file.
    EXPECT_EQ(r.result.error(), (TovikError{1, "另一个 tovik 正在更新此目录（" + env_.string() + "），请稍后重试"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(env_ / "installed.txt"), "the other run's");
    // At least one pause must have been asked for: the command tries again before it gives up.
    EXPECT_FALSE(sleeper->pauses().empty());
}

TEST(TestCommandGitignore, TheBlockIsAddedUnlessALineIgnoresTheTestDirectory) {
    const std::string block = "# tovik 测试环境\n.tovik/\n";
    // size() counts bytes. The four Chinese characters take 3 bytes each, so the comment line has
    // 8 + 12 + 1 = 21 bytes with its newline, and .tovik/ with its newline adds 8, which makes 29.
    ASSERT_EQ(block.size(), 29u);
    struct Case {
        std::optional<std::string> before;  // none: no file
        std::string after;
        IgnoreOutcome outcome;
    };
    // A blank line is put between old text and the block: "dist" first gets its missing newline,
    // and "a\n\n" already ends in a blank line and gets nothing more. Letter case counts, so
    // .TOVIK/ does not match, nor does a comment or a path below .tovik. Spaces around the entry,
    // a leading slash, a missing final slash and a carriage return are accepted.
    const Case cases[] = {
        {std::nullopt, block, IgnoreOutcome::created},
        {"", block, IgnoreOutcome::updated},
        {"dist", "dist\n\n" + block, IgnoreOutcome::updated},
        {"a\n", "a\n\n" + block, IgnoreOutcome::updated},
        {"a\n\n", "a\n\n" + block, IgnoreOutcome::updated},
        {"\n", "\n\n" + block, IgnoreOutcome::updated},
        {".TOVIK/\n", ".TOVIK/\n\n" + block, IgnoreOutcome::updated},
        {"# .tovik\n.tovik/x\n", "# .tovik\n.tovik/x\n\n" + block, IgnoreOutcome::updated},
        {".tovik", ".tovik", IgnoreOutcome::unchanged},
        {"a\n.tovik/\n", "a\n.tovik/\n", IgnoreOutcome::unchanged},
        {"a\n   /.tovik/  \r\nb", "a\n   /.tovik/  \r\nb", IgnoreOutcome::unchanged},
        {"x\r\n/.tovik\r\n", "x\r\n/.tovik\r\n", IgnoreOutcome::unchanged},
    };
    testing::ScratchDir dir;
    const fs::path file = dir / ".gitignore";
    for (const Case& c : cases) {
        fs::remove(file);
        // No file and an empty file end with the same content but with different outcomes, created
        // and updated, so the two must not be merged.
        if (c.before) testing::write_file(file, *c.before);
        auto outcome = ensure_test_dir_ignored(file);
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(*outcome, c.outcome) << c.before.value_or("<none>");
        // For unchanged files this compares each byte, so carriage returns and trailing spaces
        // have to be left as they were.
        EXPECT_EQ(read_file(file), c.after) << c.before.value_or("<none>");
    }

    // The byte 0xff cannot occur in UTF-8. Such a file is refused on reading instead of being
    // extended or rewritten.
    testing::write_file(file, "\xff\n");
    auto unreadable = ensure_test_dir_ignored(file);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(),
              (TovikError{1, "读取 " + file.string() + " 失败: stream did not contain valid UTF-8"}));
}

// The block is read through a link but never written through one: the
// files a link leads to, inside the package or out of it, stay as they were.
TEST(TestCommandGitignore, NothingIsWrittenThroughALinkOrIntoSomethingElseThanAFile) {
    testing::ScratchDir dir;
    const fs::path file = dir / ".gitignore";
    const fs::path outside = dir / "outside.txt";
    const std::string link_refused = "写入 " + file.string() + " 失败: 是符号链接，不会通过链接写入";
    struct Case {
        std::string what;
        std::optional<std::string> outside_text;  // none: the link dangles
        std::optional<std::string> refusal;       // none: "unchanged"
    };
    // What counts is whether a write is needed. A target that already ignores the directory gives
    // unchanged through the link, and a missing block is refused. A dangling link is refused too
    // and is not treated as a missing file.
    const Case cases[] = {
        {"link to a file without the block", "dist\n", link_refused},
        {"link to an empty file", "", link_refused},
        {"dangling link", std::nullopt, link_refused},
        {"link to a file with the block", "dist\n.tovik/\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // Removing the link leaves its target in place, so the target is removed separately before
        // the next case.
        fs::remove(file);
        fs::remove(outside);
        if (c.outside_text) testing::write_file(outside, *c.outside_text);
        fs::create_symlink(outside, file);
        auto outcome = ensure_test_dir_ignored(file);
        if (c.refusal) {
            ASSERT_FALSE(outcome) << c.what;
            EXPECT_EQ(outcome.error(), (TovikError{1, *c.refusal})) << c.what;
        } else {
            ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().message;
            EXPECT_EQ(*outcome, IgnoreOutcome::unchanged) << c.what;
        }
        // The link itself has to survive: replacing it with a regular file would also avoid
        // writing through it, but would change the package.
        EXPECT_TRUE(fs::is_symlink(file)) << c.what;
        // For the dangling link, the target must not come into being, which opening the link for
        // writing would cause.
        if (c.outside_text) EXPECT_EQ(read_file(outside), *c.outside_text) << c.what;
        else EXPECT_FALSE(fs::exists(outside)) << c.what;
    }

    // A folder or a FIFO there is not read (a FIFO would never end) and not replaced.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(ensure_test_dir_ignored(file).error(), (TovikError{1, "写入 " + file.string() + " 失败: 不是普通文件"}));
    fs::remove(file);
    // Opening a FIFO for reading blocks until a writer appears, so a helper that read first and
    // checked later would hang the test here.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(ensure_test_dir_ignored(file).error(), (TovikError{1, "写入 " + file.string() + " 失败: 不是普通文件"}));
    // status() looks at the type without opening the FIFO, so the check itself cannot block.
    EXPECT_EQ(fs::status(file).type(), fs::file_type::fifo);
}

TEST(TestCommandDependencies, TestDependenciesJoinTheirKindsMap) {
    // Kinds may be spelled in several ways: "System" ends up in the sys map and "design-plugins"
    // in the design_plugins map.
    auto manifest = parse_manifest_json(R"({"name": "p", "version": "1.0.0",
        "dependencies-core": {"b": "^1", "c": "1.0.0"},
        "test-dependency": {"core": {"b": "^2"}, "System": {"s": "1.0"}, "design-plugins": {"d": "*"}}})");
    ASSERT_TRUE(manifest) << manifest.error().chain();
    auto merged = check_test_dependency_types(*manifest);
    ASSERT_TRUE(merged) << merged.error().message;
    // A test dependency replaces the range of the same name, so b goes from ^1 to ^2, and c, which
    // has no counterpart, keeps its range.
    EXPECT_EQ(merged->dependencies_core, (DependencyMap{{"b", "^2"}, {"c", "1.0.0"}}));
    EXPECT_EQ(merged->dependencies_sys, (DependencyMap{{"s", "1.0"}}));
    EXPECT_EQ(merged->dependencies_design_plugins, (DependencyMap{{"d", "*"}}));
    // Merging copies the entries into the normal maps and leaves the test section as it was.
    EXPECT_EQ(merged->test_dependency, manifest->test_dependency);

    // The parser would refuse this kind, so it is put into the parsed manifest by hand to reach
    // the check inside the merge.
    manifest->test_dependency["apps"] = {{"x", "1"}};
    EXPECT_EQ(check_test_dependency_types(*manifest).error(), (TovikError{3, "test-dependency 包含未知包类型: apps"}));
}

TEST(TestCommandDependencies, LockRecordsBecomeDependencyObjects) {
    // The second record has neither uuid nor declared range, as both are optional in a lock
    // record.
    const std::vector<PackageLock> records = {{"b", "u-b", "2.0.0", "^2", "core", {{"k", "f"}}},
                                              {"s", std::nullopt, "1.0.0", std::nullopt, "sys", {}}};
    const JsonValue expected = JsonValue::array({
        {{"type", "core"}, {"name", "b"}, {"version", "2.0.0"}, {"declared", "^2"}, {"target", "/e"}},
        {{"type", "sys"}, {"name", "s"}, {"version", "1.0.0"}, {"declared", nullptr}, {"target", "/e"}},
    });
    // A missing range becomes null, so the five keys are present in both objects. The uuid and the
    // loader rows are not passed on, and the given directory is the target of each record.
    EXPECT_EQ(JsonValue(lock_records_to_json(records, "/e")), expected);
}

}  // namespace
}  // namespace tovik
