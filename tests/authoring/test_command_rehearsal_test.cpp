/*
 * Builds small packages in a scratch directory, runs build_test_rehearsal on them and compares the
 * returned record, the report items and the files on disk. The fixture's rehearse() writes the
 * manifest, turns it into a self-check, empties the shared report and starts the run. findings()
 * then leaves out the routine report items, and lock_of() reads the written tovik.lock back
 * through the real parser. Faults in single exports or init scripts show up as failed items of a
 * run that still succeeds, while a bad work directory, type or name ends the run with an error.
 * The last test checks the lookup from file names to exports without a rehearsal.
 */
#include "authoring/test_rehearsal.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "integrity/sha256.hpp"
#include "manifest/lock_file.hpp"
#include "support/check_items.hpp"
#include "support/fixture_files.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test_support::failed;
using test_support::passed;
using test_support::write_file;
using testing::read_file;

// A package directory with its manifest and files, rehearsed under its own .tovik.
class TestRehearsalTest : public ::testing::Test {
protected:
    // Self-checks the manifest text as the test command would (platform "windows").
    PackageSelfCheck self_check_of(const std::string& manifest_text, const std::string& platform = "windows") {
        // The manifest is written to disk and also carried as text in the self-check, so disk and
        // memory hold the same bytes when the rehearsal starts.
        write_file(pkg_, "tovik.json", manifest_text);
        auto manifest = parse_manifest_json(manifest_text);
        EXPECT_TRUE(manifest) << manifest.error().chain();
        // A manifest that does not parse is recorded as a test failure, and the helper goes on
        // with a default TovikConfig so that it can still return a value.
        return PackageSelfCheck{manifest.value_or(TovikConfig{}), manifest_text, {}, platform};
    }

    // The default work directory is the relative path "w", which is resolved below test_dir_, so a
    // test that passes nothing finds its result under w_. Passing std::nullopt instead leaves the
    // choice of directory to the code under test.
    std::expected<TestRehearsal, TovikError> rehearse(const std::string& manifest_text, bool keep = true,
                                                      std::optional<fs::path> work_dir = fs::path("w"),
                                                      bool manifest_only = false) {
        check_ = self_check_of(manifest_text);
        // Several tests call rehearse() more than once. Without this, findings() would mix the
        // items of an earlier run with those of the latest one.
        report_.clear();
        return build_test_rehearsal(pkg_, check_, manifest_only, keep, work_dir, test_dir_, report_);
    }

    // The report without the items every rehearsal has.
    CheckReport findings() const {
        // Items are dropped by name alone, whatever their ok flag says, and the order of the rest
        // is kept, because the tests compare whole lists.
        CheckReport found;
        for (const CheckItem& item : report_)
            if (item.name != "演练目录已创建" && item.name != "清单已写入演练目录" && item.name != "锁文件可序列化")
                found.push_back(item);
        return found;
    }

    // An unreadable lock file is recorded as a failure and gives an empty list, so the error text
    // of the parser appears in the test log.
    std::vector<PackageLock> lock_of(const fs::path& work_dir) {
        auto lock = parse_lock_json(read_file(work_dir / "tovik.lock"));
        EXPECT_TRUE(lock) << lock.error().chain();
        return lock ? lock->package : std::vector<PackageLock>{};
    }

    // Members are initialised in the order they are declared: root_ has to come before pkg_, and
    // pkg_ before the paths built on it. Each test gets a new fixture and with it a new scratch
    // directory.
    testing::ScratchDir root_;
    fs::path pkg_ = root_.path();
    fs::path test_dir_ = pkg_ / ".tovik";
    fs::path w_ = test_dir_ / "w";
    PackageSelfCheck check_;
    CheckReport report_;
};

TEST_F(TestRehearsalTest, PackagesAreLaidOutByType) {
    // key is the source path inside the package and file is the target that the manifest declares
    // for it. The two paths below say where the manifest copy and that file should land for the
    // package type.
    struct Case {
        std::string type, name, key, file;
        fs::path manifest_copy, target;  // relative to the rehearsal directory
    };
    // The type decides the folder. A sys file without a folder, x.dll, goes to libary/x.dll, while
    // tools/x.dll keeps its own folder; the manifest lies in libary/z both times. A core or app
    // package is laid out straight in the rehearsal directory.
    const Case cases[] = {
        {"core", "tool", "build/tool.exe", "bin/tool.exe", "tovik.json", "bin/tool.exe"},
        {"app", "main", "main.exe", "main.exe", "tovik.json", "main.exe"},
        {"web", "site", "dist/index.html", "index.html", "web/site/tovik.json", "web/site/index.html"},
        {"sys", "z", "out/x.dll", "x.dll", "libary/z/tovik.json", "libary/x.dll"},
        {"sys", "z", "out/x.dll", "tools/x.dll", "libary/z/tovik.json", "tools/x.dll"},
        {"design_plugins", "demo", "p.js", "p.js", "plugins/demo/tovik.json", "plugins/demo/p.js"},
        {"design_soft", "cad", "cad.exe", "cad.exe", "apps/cad/tovik.json", "apps/cad/cad.exe"},
        {"model", "m", "weights.bin", "weights.bin", "models/m/tovik.json", "models/m/weights.bin"},
    };
    // The counter gives each case a directory of its own, w1 to w8, because a rehearsal refuses a
    // directory that already exists.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.file);
        write_file(pkg_, c.key, "content of " + c.key);
        // The raw string pieces are joined around the case's values. The first case ends in
        // "exports": {"build/tool.exe": "bin/tool.exe"}, so the JSON maps source to target.
        const std::string manifest = R"({"name": ")" + c.name + R"(", "version": "1.2.0", "uuid": "u-1", "type": ")" +
                                     c.type + R"(", "exports": {")" + c.key + R"(": ")" + c.file + R"("}})";
        const fs::path work_dir = test_dir_ / ("w" + std::to_string(++run));
        auto done = rehearse(manifest, true, work_dir);
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(done->work_dir, work_dir);
        EXPECT_TRUE(done->kept);
        // The copy must equal the manifest text exactly; parsing it and writing it out again could
        // change spacing or key order and would fail here.
        EXPECT_EQ(read_file(work_dir / c.manifest_copy), manifest);
        EXPECT_EQ(read_file(work_dir / c.target), "content of " + c.key);
        ASSERT_EQ(done->files.size(), 1u);
        EXPECT_EQ(done->files[0], (JsonValue{{"source", c.key}, {"target", (work_dir / c.target).string()}}));
        // One item per export is enough here: these manifests have no checksums, so no checksum
        // item comes before it.
        EXPECT_EQ(findings(), (CheckReport{passed("导出文件可落盘: " + c.file, (work_dir / c.target).string())}));
        const auto records = lock_of(work_dir);
        ASSERT_EQ(records.size(), 1u);
        // The loader row keeps the key and file as declared and leaves out the type's folder: the
        // web case records index.html although the file lies at web/site/index.html. The second
        // "1.2.0" is the declared version, which for the package itself equals its own.
        EXPECT_EQ(records[0], (PackageLock{c.name, "u-1", "1.2.0", "1.2.0", c.type, {{c.key, c.file}}}));
        // The lock file is reported last, after the exports it records have been handled.
        EXPECT_EQ(report_.back(), passed("锁文件可序列化", (work_dir / "tovik.lock").string()));
    }
}

TEST_F(TestRehearsalTest, TheDefaultDirectoryIsRemovedAndItsRunFolderStays) {
    write_file(pkg_, "a.txt", "a");
    auto done = rehearse(R"({"name": "p", "version": "1.0.0", "type": "core", "exports": {"a.txt": "a.txt"}})", false,
                         std::nullopt);
    ASSERT_TRUE(done) << done.error().message;
    // The run folder is named after the process id. The code under test runs inside the test
    // process, so both see the same number.
    const fs::path run_dir = test_dir_ / ("run-" + std::to_string(::getpid()));
    EXPECT_EQ(done->work_dir.parent_path(), run_dir);
    EXPECT_TRUE(done->work_dir.filename().string().starts_with("tovik-test-"));
    EXPECT_FALSE(done->kept);
    // The record still names the directory after it has been removed; only the path remains, for
    // the output.
    EXPECT_FALSE(fs::exists(done->work_dir));
    EXPECT_TRUE(fs::is_directory(run_dir));
    // Removal takes the tovik-test- directory and stops there. The run folder above it stays
    // behind, empty.
    EXPECT_TRUE(fs::is_empty(run_dir));
    EXPECT_EQ(report_.front(), passed("演练目录已创建", done->work_dir.string()));
}

TEST_F(TestRehearsalTest, WorkDirMustBeANewDirectoryInsideTheTestDirectory) {
    // With no exports, there is nothing else in this manifest that could fail, so the work
    // directory alone decides each case.
    const std::string manifest = R"({"name": "p", "version": "1.0.0", "type": "core", "exports": {}})";
    const std::string outside_message = "--work-dir 必须位于 " + test_dir_.string() + " 内";
    const std::string relative_message = "--work-dir 必须是 .tovik 内的相对路径，且不能包含 ..";
    struct Case {
        fs::path work_dir;
        std::string message;
    };
    // The first group shares one message: the test directory itself, an empty path, and paths with
    // "..", such as a/../../b, where the first ".." cancels a and the second climbs out. An
    // absolute path that does not start with the test directory gets the other message. The last
    // entry has a parent also called .tovik, so the name of the folder alone is not enough.
    const Case refused[] = {
        {test_dir_, relative_message},
        {test_dir_ / ".", relative_message},
        {"../a", relative_message},
        {"a/../../b", relative_message},
        {"", relative_message},
        {test_dir_ / "a/../../b", relative_message},
        {pkg_ / "a", outside_message},
        {root_.path().parent_path() / ".tovik" / "a", outside_message},
    };
    for (const Case& c : refused) {
        auto done = rehearse(manifest, true, c.work_dir);
        ASSERT_FALSE(done) << c.work_dir;
        EXPECT_EQ(done.error(), (TovikError{2, c.message})) << c.work_dir;
    }
    // The refusal of pkg_ / "a" must come before any folder is created.
    EXPECT_FALSE(fs::exists(pkg_ / "a"));

    // An absolute path is accepted as long as it lies below the test directory, and it is used as
    // given.
    auto inside = rehearse(manifest, true, test_dir_ / "a");
    ASSERT_TRUE(inside) << inside.error().message;
    EXPECT_EQ(inside->work_dir, test_dir_ / "a");
    EXPECT_TRUE(fs::exists(test_dir_ / "a/tovik.lock"));

    // A rehearsal never writes into an earlier one.
    auto again = rehearse(manifest, true, fs::path("a"));
    // The relative "a" resolves to the directory that the absolute path made just before, so both
    // spellings meet in the same check.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), (TovikError{2, "演练目录已存在: " + (test_dir_ / "a").string() + "；请换一个目录或先删除"}));
}

// A link planted below .tovik would carry the rehearsal, and its removal,
// out of the package: it is refused before anything is created.
TEST_F(TestRehearsalTest, NoLinkBelowTheTestDirectoryIsFollowed) {
    const std::string manifest = R"({"name": "p", "version": "1.0.0", "type": "core", "exports": {}})";
    testing::ScratchDir elsewhere;
    write_file(elsewhere.path(), "precious.txt", "keep me");
    // The links sit at three depths: as the first folder of the path, below a real folder, and in
    // place of the run folder that the default directory would use.
    fs::create_directories(test_dir_ / "real");
    fs::create_directory_symlink(elsewhere.path(), test_dir_ / "lnk");
    fs::create_directory_symlink(elsewhere.path(), test_dir_ / "real" / "deeper");
    const fs::path run_dir = test_dir_ / ("run-" + std::to_string(::getpid()));
    fs::create_directory_symlink(elsewhere.path(), run_dir);
    struct Case {
        std::optional<fs::path> work_dir;
        fs::path link;
    };
    // The error has to name the link and not the requested directory: real/deeper/a/b is refused
    // because of real/deeper, although a and b do not exist yet.
    const Case cases[] = {
        {fs::path("lnk/w"), test_dir_ / "lnk"},
        {test_dir_ / "lnk" / "w", test_dir_ / "lnk"},
        {fs::path("real/deeper/a/b"), test_dir_ / "real" / "deeper"},
        {std::nullopt, run_dir},
    };
    for (const Case& c : cases) {
        auto done = rehearse(manifest, false, c.work_dir);
        ASSERT_FALSE(done) << c.link;
        EXPECT_EQ(done.error(), (TovikError{1, "创建演练目录失败: " + c.link.string() + " 是符号链接"}));
        // An empty report shows that the run stopped before its first item, the one for the
        // created directory.
        EXPECT_TRUE(report_.empty());
    }
    // The distance between the iterators is the number of entries. It must still be 1,
    // precious.txt, so nothing was added through the links and nothing was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);

    // A real folder on the way is fine.
    auto inside = rehearse(manifest, true, fs::path("real/w"));
    ASSERT_TRUE(inside) << inside.error().message;
    EXPECT_TRUE(fs::exists(test_dir_ / "real/w/tovik.lock"));
}

TEST_F(TestRehearsalTest, ManifestTypeAndNameAreCheckedFirst) {
    struct Case {
        std::string members;
        TovikError error;
    };
    // A manifest without a type is treated like one with an empty type, which is why that message
    // ends after the colon. Both kinds of error carry code 3, unlike the code 2 of a bad work
    // directory.
    const Case cases[] = {
        {R"("name": "p", "type": "widget")", {3, "未知包类型: widget"}},
        {R"("name": "p")", {3, "未知包类型: "}},
        {R"("name": "a/b", "type": "core")", {3, "包名不能包含路径分隔符或 ..: a/b"}},
        {R"("name": "..", "type": "core")", {3, "包名不能包含路径分隔符或 ..: .."}},
    };
    for (const Case& c : cases) {
        auto done = rehearse(R"({"version": "1.0.0", )" + c.members + "}");
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
        // The checks run before the directory is created. That is also why the cases can share the
        // default directory: none of them leaves one behind.
        EXPECT_FALSE(fs::exists(w_));
    }
}

TEST_F(TestRehearsalTest, DuplicateUnsafeAndMissingExportsFailTheirItems) {
    write_file(pkg_, "a1.dll", "first");
    write_file(pkg_, "a2.dll", "second");
    write_file(pkg_, "good.dll", "good");
    // Map order: keys sorted.
    auto done = rehearse(R"({"name": "p", "version": "1.0.0", "type": "core", "exports": {
        "a1.dll": "same.dll", "a2.dll": "same.dll", "a3.dll": "./same.dll", "b.dll": "../x.dll", "c.dll": "C:\\x.dll",
        "d.dll": "", "../outside.dll": "e.dll", "gone.dll": "f.dll", "good.dll": "../x.dll", ".": "g.dll"}})");
    // A bad export does not end the rehearsal. The call succeeds, and the faults are found in the
    // report.
    ASSERT_TRUE(done) << done.error().message;
    const fs::path same = w_ / "same.dll";
    // Ten exports give ten items in key order, so "." and "../outside.dll" come before a1.dll.
    // Items are named after the target, not the key, so good.dll and b.dll both appear as
    // ../x.dll. The JSON text C:\\x.dll is the path C:\x.dll once parsed, which counts as absolute
    // although the test itself runs on a POSIX system.
    EXPECT_EQ(findings(), (CheckReport{
                              // "." stays inside the package but names no file.
                              failed("导出文件 g.dll", "源文件缺失: " + pkg_.string()),
                              failed("导出文件 e.dll", "源路径不安全（绝对路径或包含 ..）"),
                              passed("导出文件可落盘: same.dll", same.string()),
                              failed("导出文件 same.dll", "导出目标重复"),
                              // The same target once cleaned as install cleans it.
                              failed("导出文件 ./same.dll", "导出目标重复"),
                              failed("导出文件 ../x.dll", "路径不安全（绝对路径或包含 ..）"),
                              failed("导出文件 C:\\x.dll", "路径不安全（绝对路径或包含 ..）"),
                              failed("导出文件 ", "路径不安全（绝对路径或包含 ..）"),
                              failed("导出文件 f.dll", "源文件缺失: " + (pkg_ / "gone.dll").string()),
                              failed("导出文件 ../x.dll", "路径不安全（绝对路径或包含 ..）"),
                          }));
    // Of several exports to one target the first keeps it: a1.dll wrote "first", and a2.dll must
    // not overwrite that.
    EXPECT_EQ(read_file(same), "first");
    // Only an export that was really placed gets a loader row; the nine failed ones leave no trace
    // in the lock file.
    EXPECT_EQ(lock_of(w_)[0].loader, (std::vector<std::vector<std::string>>{{"a1.dll", "same.dll"}}));
    EXPECT_FALSE(fs::exists(root_.path().parent_path() / "x.dll"));
    EXPECT_FALSE(fs::exists(w_ / "e.dll"));
}

TEST_F(TestRehearsalTest, AnExportFolderThatCannotBeCreatedEndsTheRehearsalAndKeepsItsDirectory) {
    write_file(pkg_, "a", "a file");
    write_file(pkg_, "b", "below the file");
    // "a" is copied first; "a/b" then needs a folder where that file lies.
    auto done = rehearse(R"({"name": "p", "version": "1.0.0", "type": "core", "exports": {"a": "a", "b": "a/b"}})",
                         false);
    ASSERT_FALSE(done);
    // Code and opening words are compared, and the rest of the message is left open.
    EXPECT_EQ(done.error().code, 1);
    EXPECT_TRUE(done.error().message.starts_with("创建导出目录失败: ")) << done.error().message;
    // keep is false in this run, yet the directory and the file copied before the error stay on
    // disk. Removal belongs to a rehearsal that reaches its end.
    EXPECT_EQ(read_file(w_ / "a"), "a file");
    // The lock file is written after the exports, so a run that ends among them has none.
    EXPECT_FALSE(fs::exists(w_ / "tovik.lock"));
}

TEST_F(TestRehearsalTest, ExportsAreVerifiedAgainstTheirChecksums) {
    write_file(pkg_, "a.dll", "alpha");
    write_file(pkg_, "b.dll", "beta");
    write_file(pkg_, "c.dll", "gamma");
    // The sizes in the manifest belong to these texts: "alpha" has 5 bytes and "beta" has 4. Each
    // entry therefore agrees with itself, and the wrong ones are wrong only for the file they are
    // attached to.
    const std::string alpha = sha256_hex("alpha");
    const std::string beta = sha256_hex("beta");
    // a.dll: the platform entry is right, the bare one wrong; b.dll: only a wrong bare entry; c.dll: no entry.
    auto done = rehearse(R"({"name": "p", "version": "1.0.0", "type": "core",
        "exports": {"a.dll": "a.dll", "b.dll": "b.dll", "c.dll": "c.dll"},
        "checksums": {"windows/a.dll": {"sha256": ")" + alpha + R"(", "size": 5},
                      "a.dll": {"sha256": ")" + beta + R"(", "size": 4},
                      "b.dll": {"sha256": ")" + alpha + R"(", "size": 5}}})");
    ASSERT_TRUE(done) << done.error().message;
    const CheckReport found = findings();
    // a.dll gives two items, its checksum and its copy. b.dll gives one, as a failed checksum
    // stops the copy, and c.dll gives one because it has no checksum to report. That makes four.
    ASSERT_EQ(found.size(), 4u);
    // The entry windows/a.dll is taken before the bare a.dll. Had the bare one been used, the hash
    // of "beta" would have failed this item.
    EXPECT_EQ(found[0], passed("checksum a.dll", alpha));
    EXPECT_EQ(found[1], passed("导出文件可落盘: a.dll", (w_ / "a.dll").string()));
    EXPECT_EQ(found[2].name, "checksum b.dll");
    EXPECT_FALSE(found[2].ok);
    EXPECT_FALSE(found[2].detail.empty());
    EXPECT_EQ(found[3], passed("导出文件可落盘: c.dll", (w_ / "c.dll").string()));
    EXPECT_FALSE(fs::exists(w_ / "b.dll"));
}

TEST_F(TestRehearsalTest, InitFilesComeFromTheExportOfTheirNameOrTheirOwnPath) {
    write_file(pkg_, "src/setup.json", "exported setup");
    write_file(pkg_, "scripts/other.json", "other");
    write_file(pkg_, "lib.dll", "lib");
    const std::string manifest = R"({"name": "z", "version": "1.0.0", "type": "sys",
        "exports": {"lib.dll": "lib.dll", "src/setup.json": "setup.json"},
        "init": ["./setup.json", "scripts/other.json", "more/other.json", ".", "../up.json", "", "missing.json"]})";
    auto done = rehearse(manifest);
    ASSERT_TRUE(done) << done.error().message;
    // The init files of a sys package go into the package's own folder, libary/z, and not into
    // libary where its libraries lie.
    const fs::path d = w_ / "libary/z";
    // The package has no setup.json at its root. The script ./setup.json is matched by file name
    // to the export src/setup.json, and the content comes from there.
    EXPECT_EQ(read_file(d / "setup.json"), "exported setup");
    EXPECT_EQ(read_file(d / "other.json"), "other");
    const CheckReport found = findings();
    // The exports are reported before the init files, so the first two items, lib.dll and
    // setup.json, are skipped here.
    const CheckReport init_items(found.begin() + 2, found.end());
    // Init files are flattened to their file name: more/other.json would land on other.json again
    // and is a duplicate. That file does not exist in the package either, so the duplicate check
    // comes before the look for the source.
    EXPECT_EQ(init_items, (CheckReport{
                              passed("init 脚本可落盘: ./setup.json", (d / "setup.json").string()),
                              passed("init 脚本可落盘: scripts/other.json", (d / "other.json").string()),
                              failed("init 脚本 more/other.json", "init 文件重复"),
                              failed("init 脚本 .", "缺少文件名"),
                              failed("init 脚本 ../up.json", "路径不安全（绝对路径或包含 ..）"),
                              failed("init 脚本 ", "路径不安全（绝对路径或包含 ..）"),
                              failed("init 脚本 missing.json", "源文件缺失: " + (pkg_ / "missing.json").string()),
                          }));
    // Two exports and two init files were placed; the five failed scripts add no entry.
    ASSERT_EQ(done->files.size(), 4u);
    // The source is given as the init list spells it, although the bytes came from src/setup.json.
    EXPECT_EQ(done->files[2], (JsonValue{{"source", "./setup.json"}, {"target", (d / "setup.json").string()}}));
    // The export that is an init script lands where install places it, in the package's own folder, and its
    // loader entry names it there; init files add nothing to the lock record.
    EXPECT_EQ(found[1], passed("导出文件可落盘: setup.json", (d / "setup.json").string()));
    EXPECT_FALSE(fs::exists(w_ / "libary/setup.json"));
    // Loader targets of a sys package count from libary: lib.dll stays as it is, and the script in
    // libary/z becomes z/setup.json.
    EXPECT_EQ(lock_of(w_)[0].loader,
              (std::vector<std::vector<std::string>>{{"lib.dll", "lib.dll"}, {"src/setup.json", "z/setup.json"}}));

    // Without exports, each init file comes from its own path.
    auto manifest_only = rehearse(R"({"name": "z", "version": "1.0.0", "type": "sys",
        "exports": {"src/setup.json": "setup.json"}, "init": ["setup.json"]})",
                                  true, fs::path("m"), true);
    // This run needs the fresh directory "m", since "w" was taken by the first one.
    ASSERT_TRUE(manifest_only) << manifest_only.error().message;
    // The export src/setup.json exists but is not consulted with manifest_only, so the script is
    // looked for at the package root and is missing there. No item for the export appears.
    EXPECT_EQ(findings(), (CheckReport{failed("init 脚本 setup.json", "源文件缺失: " + (pkg_ / "setup.json").string())}));
}

TEST_F(TestRehearsalTest, APlatformWithoutExportsIsAFailedItem) {
    write_file(pkg_, "init.json", "{}");
    auto done = rehearse(R"({"name": "p", "version": "1.0.0", "type": "core",
        "platform-exports": {"linux": {"a": "a"}}, "init": ["init.json"]})");
    ASSERT_TRUE(done) << done.error().message;
    // The self-check was made for "windows" and the manifest lists only linux. That costs one
    // failed item, and the init script is still copied.
    EXPECT_EQ(findings(), (CheckReport{failed("当前平台导出", "platform-exports 缺少 windows"),
                                       passed("init 脚本可落盘: init.json", (w_ / "init.json").string())}));
    // A lock record is written all the same, with no loader rows.
    EXPECT_TRUE(lock_of(w_)[0].loader.empty());
}

TEST(TestRehearsalPaths, NamesMapTakesTheLaterExportOfAFileName) {
    // The map is walked in key order, so b/setup.json comes after a/setup.json and replaces it.
    // The target dir/ counts as the name dir in spite of its slash, and ".." yields no file name
    // and is left out.
    const ExportsMap exports = {{"a/setup.json", {"x/setup.json", {}}},
                                {"b/setup.json", {"setup.json", {}}},
                                {"c", {"dir/", {}}},
                                {"d", {"..", {}}}};
    // The values are export keys, that is, source paths in the package, and not the declared
    // targets.
    EXPECT_EQ(export_targets_by_file_name(exports),
              (std::map<std::string, std::string>{{"setup.json", "b/setup.json"}, {"dir", "c"}}));
}

}  // namespace
}  // namespace tovik
