/*
 * Exercises `update --check` from its arguments to the printed report and the returned error. The
 * tests lay out a manifest and a lock in a scratch folder and run the check either offline, where
 * declared versions take the place of published ones, or against a test store. Once a check gets
 * as far as its report, the report is printed before the verdict, even when the verdict is an
 * error: code 4 for pending updates, 1 for a failed check, 2 for a refused argument. Small helpers
 * build the inputs and split the output, so that entries, warnings and message lines can be
 * compared separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "manifest/json_value.hpp"
#include "manifest/lock_file.hpp"
#include "store/scripted_store.hpp"
#include "support/command_run.hpp"
#include "support/refused_endpoint.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "update/update_check_report.hpp"
#include "update/update_command.hpp"
#include "update/update_test_support.hpp"

using namespace tovik;
namespace tt = tovik::testing;
using tovik::test_support::CommandRun;
using tovik::test_support::run_captured;
using tt::write_file;

namespace {

// The records are inserted as they are, so the caller puts the commas between them, and an empty
// text gives a valid lock without packages.
std::string lock_text(const std::string& records) { return R"({"package": [)" + records + "]}"; }

// The loader list is empty on purpose: such a record names no files, so none can be missing, and
// the package counts as installed although the test folder holds nothing of it. Tests about
// missing files write their record by hand.
std::string lock_record(const std::string& name, const std::string& version, const std::string& type) {
    return R"({"name": ")" + name + R"(", "uuid": null, "version": ")" + version + R"(", "type": ")" + type +
           R"(", "loader": []})";
}

// JSON output is on by default because the tests mostly read the report; those about the plain
// text switch it off again. Without `types` no filter is set, which checks all kinds.
UpdateArgs check_args(bool online, std::optional<std::string> types = std::nullopt) {
    UpdateArgs args;
    args.check = true;
    args.json = true;
    args.offline = !online;
    args.pkg_types = std::move(types);
    return args;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Lines about a failed read attempt are left out, so that tests can count lines and pick
        // them by index without depending on how often a read was tried again.
        if (!line.starts_with("  读取失败 (尝试 ")) lines.push_back(line);
    }
    return lines;
}

// The JSON report a check printed (its first line that is a JSON object).
JsonValue report_of(const CommandRun& run) {
    for (const auto& line : lines_of(run.out)) {
        // The report has to stand on a single line, since that one line is parsed by itself.
        if (line.starts_with("{")) return parse_json_value(line).value();
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value still has
    // to be returned. Because of it, a test may call this and drop the result merely to require
    // that a report was printed.
    ADD_FAILURE() << "no report in: " << run.out;
    return JsonValue();
}

// (type, name, needs_update) of every entry, in order.
std::vector<std::string> entry_summaries(const JsonValue& report) {
    std::vector<std::string> out;
    for (const auto& entry : report["updates"]) {
        // The three values are joined into one text such as "sys geom update", so a whole report
        // can be compared as a list of strings, order included.
        out.push_back(entry["type"].get<std::string>() + " " + entry["name"].get<std::string>() + " " +
                      (entry["needs_update"].get<bool>() ? "update" : "current"));
    }
    return out;
}

using UpdateCheckTest = tt::AppDirTest;

// Offline: nothing is read from the store, which is out of reach anyway.
class OfflineCheckTest : public UpdateCheckTest {
protected:
    tt::ScopedStoreSettings store_{tt::refused_endpoint(), "AKIDREFUSED", "refused-secret", "packages"};
};

}  // namespace

TEST(UpdateCheckTypeWords, NormaliseToKindTexts) {
    const struct {
        const char* word;
        const char* kind;
    } cases[] = {
        {"app", "app"},       {"Apps", "app"},           {" webs ", "web"},       {"SYSTEM", "sys"},
        {"sys", "sys"},       {"models", "model"},       {"soft", "design_soft"}, {"Design-Soft", "design_soft"},
        {"design_soft", "design_soft"}, {"plugin", "design_plugins"}, {"PLUGINS", "design_plugins"},
        {"design-plugins", "design_plugins"}, {"design_plugins", "design_plugins"}, {"core", "core"},
        {"\xe3\x80\x80Web\t", "web"},  // trimmed of Unicode white space
        {"designsoft", "designsoft"},  // not one of the words: passed on lower-cased
        {"ÄPP", "Äpp"},                // only ASCII letters are lower-cased
    };
    // The word is trimmed, its ASCII letters are lower-cased, and only then is it looked up: "
    // webs " becomes "webs" and then "web". A word that is not found comes back instead of raising
    // an error; refusing it is left to the command, as the last test of this file shows.
    for (const auto& c : cases) EXPECT_EQ(normalize_check_type(c.word), c.kind) << c.word;
}

TEST(UpdateCheckIndexVersion, ByKeyThenByTheNameMember) {
    const struct {
        const char* packages;
        const char* name;
        std::optional<std::string> expected;
    } cases[] = {
        {R"({"foo": "1.2.0"})", "foo", "1.2.0"},
        {R"({"foo": {"version": "1.3.0"}})", "foo", "1.3.0"},
        {R"({"uuid-9": {"name": "foo", "version": "1.4.0"}})", "foo", "1.4.0"},
        // The key gives nothing usable: the name members are searched.
        {R"({"foo": {"version": 2}, "zz": {"name": "foo", "version": "1.5.0"}})", "foo", "1.5.0"},
        // The first member of that name decides, even without a text version.
        {R"({"a": {"name": "foo"}, "b": {"name": "foo", "version": "9.0.0"}})", "foo", std::nullopt},
        {R"({"a": {"name": "bar", "version": "1.0.0"}})", "foo", std::nullopt},
        {R"({})", "foo", std::nullopt},
        {R"(["foo"])", "foo", std::nullopt},
        {R"(null)", "foo", std::nullopt},
    };
    for (const auto& c : cases) {
        // An index entry may be the version text itself or an object with a `version` member.
        // Where the packages value is no object at all, as with the array and the null, the answer
        // is no version and not an error.
        EXPECT_EQ(index_package_version(parse_json_value(c.packages).value(), c.name), c.expected) << c.packages;
    }
}

TEST_F(OfflineCheckTest, ComparesTheLockWithTheManifestAndPrintsTheReportFirst) {
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0",
        "dependencies-core": {"kernel": "2.0.0"},
        "dependencies-sys": {"geom": "optional:1.0.0", "mesh": "^3.1.0"},
        "dependencies-model": {"brain": "1.0.0"}})");
    write_file(dir_ / "tovik.lock",
               lock_text(lock_record("ostrax", "1.0.0", "app") + "," + lock_record("kernel", "2.0.0", "core") + "," +
                         lock_record("geom", "1.0.0", "sys") + "," + lock_record("mesh", "3.0.0", "sys") + "," +
                         lock_record("viewer", "0.9.0", "web")));

    auto run = run_captured(run_update_command, check_args(false));
    ASSERT_FALSE(run.result);
    // Pending updates come back as an error with a code of their own, so a caller can tell them
    // from a check that failed (1) and from everything being current (success).
    EXPECT_EQ(run.result.error(), (TovikError{4, "有可用更新"}));
    // Offline the declared text is reported as the remote version, exactly as written. So geom is
    // pending with 1.0.0 against "optional:1.0.0", and mesh with 3.0.0 against "^3.1.0". viewer is
    // only in the lock and is compared with itself; brain is only declared, so it has no local
    // version and is pending. With geom, mesh and brain the count is 3. The members come in
    // alphabetical order, which allows comparing the whole text.
    EXPECT_EQ(run.out,
              R"({"check":true,"count":3,"type":[],"updates":[)"
              R"({"local_version":"1.0.0","name":"ostrax","needs_update":false,"remote_version":null,"type":"app"},)"
              R"({"local_version":"2.0.0","name":"kernel","needs_update":false,"remote_version":"2.0.0","type":"core"},)"
              R"({"local_version":"1.0.0","name":"geom","needs_update":true,"remote_version":"optional:1.0.0","type":"sys"},)"
              R"({"local_version":"3.0.0","name":"mesh","needs_update":true,"remote_version":"^3.1.0","type":"sys"},)"
              R"({"local_version":"0.9.0","name":"viewer","needs_update":false,"remote_version":"0.9.0","type":"web"},)"
              R"({"local_version":null,"name":"brain","needs_update":true,"remote_version":"1.0.0","type":"model"}]})"
              "\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(OfflineCheckTest, NothingPendingPrintsTheClosingLineAfterTheReport) {
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0", "dependencies-core": {"kernel": "2.0.0"}})");
    write_file(dir_ / "tovik.lock",
               lock_text(lock_record("ostrax", "1.0.0", "app") + "," + lock_record("kernel", "2.0.0", "core")));
    auto run = run_captured(run_update_command, check_args(false));
    // gtest evaluates the text streamed after an assertion only when the assertion fails, so
    // error() is not called on a successful result here.
    ASSERT_TRUE(run.result) << run.result.error().message;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[1], "所有依赖已是最新版本");

    UpdateArgs text_only = check_args(false);
    // Without JSON the closing line is all that is printed, so the whole output can be compared.
    text_only.json = false;
    run = run_captured(run_update_command, text_only);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.out, "所有依赖已是最新版本\n");
}

TEST_F(OfflineCheckTest, TheTypeFilterChoosesTheKindsAndIsReportedAsGiven) {
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0",
        "dependencies-sys": {"geom": "1.0.0"}, "dependencies-design-plugins": {"brush": "1.0.0"},
        "dependencies-web": {"viewer": "1.0.0"}})");
    const struct {
        // `types` is the argument as typed, and `words` is what the report must repeat: split at
        // commas, trimmed, empty parts dropped, but neither lower-cased nor mapped. " System
        // ,plugin," gives "System" and "plugin", while the entries carry the kinds sys and
        // design_plugins. ",," leaves no word and therefore acts like no filter.
        std::optional<std::string> types;
        std::vector<std::string> words;
        std::vector<std::string> entries;
    } cases[] = {
        {"sys", {"sys"}, {"sys geom update"}},
        {" System ,plugin,", {"System", "plugin"}, {"sys geom update", "design_plugins brush update"}},
        {"app", {"app"}, {"app ostrax update"}},
        {",,", {}, {"app ostrax update", "sys geom update", "web viewer update", "design_plugins brush update"}},
        {std::nullopt, {}, {"app ostrax update", "sys geom update", "web viewer update", "design_plugins brush update"}},
    };
    for (const auto& c : cases) {
        auto run = run_captured(run_update_command, check_args(false, c.types));
        const JsonValue report = report_of(run);
        EXPECT_EQ(report["type"], JsonValue(c.words)) << c.types.value_or("(none)");
        // The order of the kinds is the report's own: web comes before design_plugins although the
        // manifest declares them the other way round.
        EXPECT_EQ(entry_summaries(report), c.entries) << c.types.value_or("(none)");
        // `count` holds the entries that need an update. It equals the number of entries here only
        // because there is no lock, which leaves everything pending.
        EXPECT_EQ(report["count"], c.entries.size());
    }
}

TEST_F(OfflineCheckTest, APackageWhoseFilesAreGoneCountsAsNotInstalled) {
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0", "dependencies-core": {"kernel": "2.0.0"}})");
    // Only one of the two files in the kernel record's loader list exists. One missing file is
    // enough to treat the package as not installed, whatever its recorded version says.
    write_file(dir_ / "kernel.bin", "installed");
    write_file(dir_ / "tovik.lock",
               lock_text(lock_record("ostrax", "1.0.0", "app") + "," +
                         R"({"name": "kernel", "uuid": null, "version": "2.0.0", "type": "core",
                             "loader": [["kernel.bin", "kernel.bin"], ["kernel.dat", "kernel.dat"]]})"));
    tt::ScopedEnv app_dir("TOVIK_APP_DIR", dir_.path().string());

    UpdateArgs args = check_args(false);
    args.json = false;
    auto run = run_captured(run_update_command, args);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), (TovikError{4, "有可用更新"}));
    // The check does write to the lock here: it drops the kernel record and says so before it
    // compares. kernel then has no local version, which makes it pending although the lock first
    // held the declared 2.0.0.
    EXPECT_EQ(run.out, "  本地文件缺失: kernel，标记为需要更新\n  锁文件已更新: tovik.lock\n");
    // Of the two records only the application's is left; its empty loader list gives the sweep
    // nothing to miss.
    EXPECT_EQ(read_lock_packages().value().size(), 1u);
}

TEST_F(OfflineCheckTest, AnUnreadableManifestFailsTheCheck) {
    auto run = run_captured(run_update_command, check_args(false));
    ASSERT_FALSE(run.result);
    // With no manifest in the folder there is nothing to compare, so the check ends before the
    // report and the output stays empty.
    EXPECT_EQ(run.result.error(), (TovikError{1, "检查更新失败: 配置文件 tovik.json 不存在"}));
    EXPECT_EQ(run.out, "");
}

namespace {

class OnlineCheckTest : public UpdateCheckTest {
protected:
    // gtest builds a new fixture object for each test, so no test sees what another has put into
    // the store.
    tt::UpdateTestStore store_;
};

}  // namespace

TEST_F(OnlineCheckTest, ComparesTheLockWithTheStoreIndexAndManifests) {
    store_.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    // The index describes its packages in different ways: kernel by key, solver only through a
    // name member, and mesh without a version that can be used, once missing and once a number.
    // For mesh the version therefore has to come from its own manifest. There is no index for
    // system packages, which decides how geom is reported.
    store_.put("core/packages.json", R"({"packages": {"kernel": "1.9.0", "uuid-7": {"name": "solver", "version": "1.2"},
                                          "mesh-id": {"name": "mesh"}, "mesh": {"version": 3}}})");
    store_.put("core/mesh/tovik.json", R"({"name": "mesh", "version": "3.0.0",
                                           "dependencies-core": {"kernel": "*"}, "dependencies-sys": {"geom": "1.0.0"}})");
    store_.put("system/geom/tovik.json", R"({"name": "geom", "version": "1.0.0"})");
    store_.put("core/kernel/tovik.json", R"({"name": "kernel", "version": "1.9.0"})");
    store_.put("core/solver/tovik.json", R"({"name": "solver", "version": "1.2"})");
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "^1.0.0",
        "dependencies-core": {"kernel": "*", "solver": "*", "mesh": "*", "ghost": "optional:*"}})");
    write_file(dir_ / "tovik.lock",
               lock_text(lock_record("ostrax", "1.0.0", "app") + "," + lock_record("kernel", "2.0.0", "core") + "," +
                         lock_record("solver", "1.2.0", "core") + "," + lock_record("mesh", "3.0.0", "core")));

    auto run = run_captured(run_update_command, check_args(true));
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), (TovikError{4, "有可用更新"}))
        << "an optional package that is not published is no failure";
    const JsonValue report = report_of(run);
    // Within a kind the entries come by name here, not in the manifest's order, and the indexes
    // below depend on that. geom is not declared by the application: it turns up because the
    // manifest of mesh asks for it. solver is locked as 1.2.0 and published as 1.2, and that
    // difference in writing counts as an update.
    EXPECT_EQ(entry_summaries(report),
              (std::vector<std::string>{"app ostrax current", "core ghost current", "core kernel current",
                                        "core mesh current", "core solver update", "sys geom update"}));
    const JsonValue& updates = report["updates"];
    EXPECT_EQ(updates[2]["remote_version"], "1.9.0") << "a lower store version is no update";
    EXPECT_EQ(updates[3]["remote_version"], "3.0.0") << "the manifest's version, which the update installs";
    EXPECT_EQ(updates[4]["remote_version"], "1.2");
    // A package found through another one's manifest carries two more members, the version
    // declared there and "transitive" as its source. Its remote version is null, although its
    // manifest says 1.0.0, as no index names it. The whole entry is compared, so another member
    // would fail the test too.
    EXPECT_EQ(updates[5], parse_json_value(R"({"type": "sys", "name": "geom", "local_version": null,
        "remote_version": null, "needs_update": true, "declared": "1.0.0", "source": "transitive"})").value());
    // The two are solver and geom; ghost is listed as current and does not count.
    EXPECT_EQ(report["count"], 2) << "an optional package that is not published asks for nothing";
    const auto lines = lines_of(run.out);
    // Only the start of the warning is compared, because what follows is the store's own error
    // text.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.starts_with("  警告: 跳过 核心包 ghost: 读取 core/ghost/tovik.json 失败: ");
                           }),
              lines.end())
        << run.out;
    EXPECT_EQ(run.out.find("所有依赖已是最新版本"), std::string::npos);
}

TEST_F(OnlineCheckTest, ANewerApplicationIsNamedWithoutRangeMarkers) {
    store_.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.1.0"})");
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "~1.0.0"})");
    write_file(dir_ / "tovik.lock", lock_text(lock_record("ostrax", "1.0.0", "app")));
    UpdateArgs args = check_args(true);
    args.json = false;
    auto run = run_captured(run_update_command, args);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), (TovikError{4, "有可用更新"}));
    // The old version is printed as v1.0.0 although the manifest declares "~1.0.0". As the whole
    // output is compared, this also shows that neither a report nor the closing line comes along
    // when JSON is off and an update is pending.
    EXPECT_EQ(run.out, "  应用 ostrax 有新版本: v1.0.0 -> v1.1.0\n");
}

TEST_F(UpdateCheckTest, AStoreOutOfReachIsNeverReportedAsAllCurrent) {
    tt::ScopedStoreSettings store(tt::refused_endpoint(), "AKIDREFUSED", "refused-secret", "packages");
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0", "dependencies-core": {"kernel": "2.0.0"}})");
    write_file(dir_ / "tovik.lock",
               lock_text(lock_record("ostrax", "1.0.0", "app") + "," + lock_record("kernel", "2.0.0", "core")));

    auto run = run_captured(run_update_command, check_args(true));
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().code, 1);
    const std::string& message = run.result.error().message;
    // The message has a heading and then one line starting with "  - " for each failed lookup, the
    // application's first. Only the start is compared, since the end comes from the failed
    // connection.
    EXPECT_TRUE(message.starts_with("检查更新失败: 以下线上版本查询失败:\n  - 下载 app/ostrax/tovik.json 失败: "))
        << message;
    // The declared package named as the update names it, from the one read of its manifest.
    EXPECT_NE(message.find("\n  - 核心包 kernel: 读取 core/kernel/tovik.json 失败: "), std::string::npos) << message;
    EXPECT_EQ(run.out.find("所有依赖已是最新版本"), std::string::npos);

    const auto lines = lines_of(run.out);
    // The two lines are the warning about the application and the report. Failing to look up the
    // application does not stop the check, so the dependencies are still compared and listed.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(lines[0].starts_with("  检查应用自身更新失败（继续检查依赖）: 下载 app/ostrax/tovik.json 失败"))
        << lines[0];
    // The report is printed all the same: without an application entry, the
    // package current by what is known.
    EXPECT_EQ(entry_summaries(parse_json_value(lines[1]).value()), std::vector<std::string>{"core kernel current"});
}

// What the update would fail on fails the check too, after the report: a
// declared package the store does not have, and a declared version the
// store's version cannot meet (an older version published after a newer one).
TEST_F(OnlineCheckTest, WhatTheUpdateFailsOnIsNoAllCurrent) {
    store_.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    store_.put("webs/packages.json", R"({"packages": {"u-1": {"name": "ostrax_web", "version": "1.0.1"}}})");
    store_.put("system/packages.json", R"({"packages": {"geom": "1.0.0"}})");
    store_.put("webs/ostrax_web/tovik.json", R"({"name": "ostrax_web", "version": "1.0.1"})");
    store_.put("system/geom/tovik.json", R"({"name": "geom", "version": "1.0.0"})");
    store_.put("core/extra/tovik.json", R"({"name": "extra", "version": "1.0.0"})");
    // `gone` is recorded in the lock but neither declared nor in the store. The cases that pass
    // below show that such a leftover does not fail the check. `extra` is the reverse, published
    // but not installed.
    write_file(dir_ / "tovik.lock",
               lock_text(lock_record("ostrax", "1.0.0", "app") + "," + lock_record("ostrax_web", "1.1.0", "web") + "," +
                         lock_record("geom", "1.0.0", "sys") + "," + lock_record("gone", "1.0.0", "core")));
    const std::string lookup = "检查更新失败: 以下线上版本查询失败:\n  - 核心包 ghost: 读取 core/ghost/tovik.json 失败: ";
    const std::string unmet = "以下声明版本无法满足:\n  - ";
    // The store offers ostrax_web 1.0.1 while 1.1.0 is installed. Declaring 1.1.0 asks for more
    // than the store has and fails, even though the lock already meets it; "^1.1" fails as well,
    // with a wording for ranges. Declaring 1.0.0 passes, because 1.0.1 is not below it and the
    // installed 1.1.0 is not behind the store. In the last case both kinds of trouble occur:
    // lookup failures come first, then the unmet versions under a heading of their own.
    const struct {
        const char* dependencies;
        int code;  // 0: the check passes
        std::string message_start;
        std::string message_end;
    } cases[] = {
        {R"("dependencies-web": {"ostrax_web": "1.1.0"})", 1, "检查更新失败: " + unmet,
         "Web 资源 ostrax_web 声明 1.1.0，线上只有 1.0.1（无法满足声明版本）"},
        {R"("dependencies-web": {"ostrax_web": "^1.1"}, "dependencies-sys": {"geom": "1.0.0"})", 1,
         "检查更新失败: " + unmet, "Web 资源 ostrax_web 声明范围 ^1.1，线上版本 1.0.1 不满足"},
        // A lower declared version is a warning of the update, not a failure.
        {R"("dependencies-web": {"ostrax_web": "1.0.0"})", 0, "", ""},
        {R"("dependencies-core": {"ghost": "1.0.0"})", 1, lookup, ""},
        // An optional package that is not published is skipped by the update,
        // so it asks for nothing; one that is published but not installed does.
        {R"("dependencies-core": {"ghost": "?1.0.0"})", 0, "", ""},
        {R"("dependencies-core": {"extra": "?1.0.0"})", 4, "有可用更新", ""},
        {R"("dependencies-core": {"ghost": "*"}, "dependencies-web": {"ostrax_web": "1.1.0"})", 1, lookup,
         "\n" + unmet + "Web 资源 ostrax_web 声明 1.1.0，线上只有 1.0.1（无法满足声明版本）"},
    };
    for (const auto& c : cases) {
        write_file(dir_ / "tovik.json", std::string(R"({"name": "ostrax", "version": "1.0.0", )") + c.dependencies + "}");
        auto run = run_captured(run_update_command, check_args(true));
        // The parsed report is not needed; the call is there because it fails the test when no
        // report was printed.
        report_of(run);  // printed before the verdict
        if (c.code == 0) {
            EXPECT_TRUE(run.result) << c.dependencies << ": " << run.result.error().message;
            continue;
        }
        ASSERT_FALSE(run.result) << c.dependencies;
        EXPECT_EQ(run.result.error().code, c.code) << c.dependencies;
        const std::string& message = run.result.error().message;
        EXPECT_TRUE(message.starts_with(c.message_start)) << message;
        // Cases whose message ends in the store's error text leave the expected end empty, and
        // every string ends with the empty one, so this holds for them.
        EXPECT_TRUE(message.ends_with(c.message_end)) << message;
        EXPECT_EQ(run.out.find("所有依赖已是最新版本"), std::string::npos) << c.dependencies;
    }
}

namespace {

// The lines of a failed check's message.
std::vector<std::string> message_lines(const CommandRun& run) {
    // A check that passed has no message. The empty list it gives here does not match a list of
    // expected lines, so the comparison fails instead of asking a success for its error.
    if (run.result) return {};
    std::vector<std::string> lines;
    std::istringstream in(run.result.error().message);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether each line starts with the prefix in its place, one for one.
::testing::AssertionResult lines_start_with(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& prefixes) {
    // The sizes are compared first, which keeps the index valid in both lists and makes a surplus
    // or missing line a failure. The loop stops at the first line that differs, and all lines are
    // then printed to show what came instead.
    bool same = lines.size() == prefixes.size();
    for (std::size_t i = 0; same && i < lines.size(); ++i) same = lines[i].starts_with(prefixes[i]);
    if (same) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "lines:";
    for (const auto& line : lines) failure << "\n  [" << line << "]";
    return failure;
}

// The printed lines before the JSON report that carry a warning.
std::vector<std::string> warnings_before_report(const CommandRun& run) {
    std::vector<std::string> warnings;
    for (const auto& line : lines_of(run.out)) {
        // Reading stops at the report, so a warning printed after it is not returned, and a test
        // that expects one here also checks that it came first.
        if (line.starts_with("{")) break;
        if (line.starts_with("  警告: ")) warnings.push_back(line);
    }
    return warnings;
}

// It has no line break at the end, so it can serve as the expected start of a first line as well
// as the head of a whole message.
const std::string kLookupHeader = "检查更新失败: 以下线上版本查询失败:";

}  // namespace

// A declared package whose store manifest cannot be read fails the update
// however current the index says it is, and so it fails the check, after the
// report, named once under the lookup failures; a package reached only
// through another's manifest is a warning of the update and of the check.
TEST_F(UpdateCheckTest, ADeclaredPackageWhoseManifestCannotBeReadFailsTheCheck) {
    const std::string kernel_index = R"({"packages": {"kernel": "1.0.0"}})";
    const std::string kernel_manifest = R"({"name": "kernel", "version": "1.0.0"})";
    // In the rows, {} for an optional text means none, not an empty text, and {} for a list means
    // that no line is expected. An empty list of warnings is a requirement too: the comparison
    // fails if a warning is printed.
    const struct {
        const char* name;
        std::optional<std::string> kernel_index;     // none: no core index
        std::optional<std::string> kernel_manifest;  // none: not in the store
        std::optional<std::string> part_manifest;    // a core package that only kernel declares
        std::optional<std::string> types;
        int code;  // 0: the check passes
        std::vector<std::string> message;  // the start of each line
        std::vector<std::string> warnings;  // the start of each warning line
    } cases[] = {
        {"unparseable", kernel_index, "{ not json", {}, {}, 1,
         {kLookupHeader, "  - 核心包 kernel: 解析 core/kernel/tovik.json 失败: "}, {}},
        {"deleted", kernel_index, {}, {}, {}, 1,
         {kLookupHeader, "  - 核心包 kernel: 读取 core/kernel/tovik.json 失败: "}, {}},
        {"deleted, core among the checked kinds", kernel_index, {}, {}, "sys, core", 1,
         {kLookupHeader, "  - 核心包 kernel: 读取 core/kernel/tovik.json 失败: "}, {}},
        {"deleted, core not checked", kernel_index, {}, {}, "sys", 0, {}, {}},
        // The index plays no part for a package the update reads.
        {"unparseable, no index", {}, "{ not json", {}, {}, 1,
         {kLookupHeader, "  - 核心包 kernel: 解析 core/kernel/tovik.json 失败: "}, {}},
        {"deleted, no index", {}, {}, {}, {}, 1, {kLookupHeader, "  - 核心包 kernel: 读取 core/kernel/tovik.json 失败: "},
         {}},
        {"deleted, the index version too old", R"({"packages": {"kernel": "0.9.0"}})", {}, {}, {}, 1,
         {kLookupHeader, "  - 核心包 kernel: 读取 core/kernel/tovik.json 失败: "}, {}},
        {"a transitive package unparseable", kernel_index,
         R"({"name": "kernel", "version": "1.0.0", "dependencies-core": {"part": "*"}})", "{ not json", {}, 0, {},
         {"  警告: 跳过 核心包 part: 解析 core/part/tovik.json 失败: "}},
        {"a transitive package of a kind not checked", kernel_index,
         R"({"name": "kernel", "version": "1.0.0", "dependencies-core": {"part": "*"}})", "{ not json", "sys", 0, {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is made anew for each case, so an index or manifest that one case provides
        // cannot be found by the next. The manifest and lock in the folder are simply overwritten.
        tt::UpdateTestStore store;
        store.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
        store.put("system/packages.json", R"({"packages": {"geom": "1.0.0"}})");
        store.put("system/geom/tovik.json", R"({"name": "geom", "version": "1.0.0"})");
        if (c.kernel_index) store.put("core/packages.json", *c.kernel_index);
        if (c.kernel_manifest) store.put("core/kernel/tovik.json", *c.kernel_manifest);
        if (c.part_manifest) store.put("core/part/tovik.json", *c.part_manifest);
        write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0",
            "dependencies-core": {"kernel": "1.0.0"}, "dependencies-sys": {"geom": "1.0.0"}})");
        write_file(dir_ / "tovik.lock",
                   lock_text(lock_record("ostrax", "1.0.0", "app") + "," + lock_record("kernel", "1.0.0", "core") + "," +
                             lock_record("geom", "1.0.0", "sys")));

        auto run = run_captured(run_update_command, check_args(true, c.types));
        const JsonValue report = report_of(run);  // printed before the verdict, with no further member
        // The four members are check, count, type and updates. Lookup failures are told only in
        // the error message and must not appear as a further member.
        EXPECT_EQ(report.size(), 4u) << run.out;
        // kernel and geom are locked at the declared 1.0.0, and a manifest that cannot be read is
        // no pending update. The count stays 0 even where the check fails, so a reader of the
        // report has to look at the verdict as well.
        EXPECT_EQ(report["count"], 0);
        EXPECT_TRUE(lines_start_with(warnings_before_report(run), c.warnings)) << run.out;
        if (c.code == 0) {
            EXPECT_TRUE(run.result) << run.result.error().message;
            continue;
        }
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().code, c.code);
        EXPECT_TRUE(lines_start_with(message_lines(run), c.message));
        EXPECT_EQ(run.out.find("所有依赖已是最新版本"), std::string::npos);
    }
}

// The update takes each package's build for the platform from the manifest
// it reads, whether the package is current or not, and fails a package whose
// manifest offers none: the check fails on it with the update's own text.
TEST_F(UpdateCheckTest, APackageWithoutABuildForThePlatformFailsTheCheckAsTheUpdate) {
    // The platform is pinned so that the outcome does not depend on the machine that runs the
    // tests.
    tt::ScopedEnv platform("TOVIK_PLATFORM", "linux");
    // This is one object member without a comma, added as the last one to the manifests below. The
    // manifests of ostrax and host have no such member at all, and they do not count as missing a
    // build.
    const std::string windows_only = R"("platform-exports": {"windows": {"f.dll": "f.dll"}})";
    const struct {
        const char* name;
        std::string manifest;  // the application folder's
        std::string lock;
        std::optional<std::string> types;
        std::optional<std::string> failure;  // none: the check passes
    } cases[] = {
        {"a current library", R"({"name": "ostrax", "version": "1.0.0", "dependencies-sys": {"geom": "1.0.0"}})",
         lock_record("geom", "1.0.0", "sys"), {}, "包 geom 未发布平台 linux"},
        {"a model not installed", R"({"name": "ostrax", "version": "1.0.0", "dependencies-model": {"net": "*"}})", "",
         {}, "模型 net 未发布平台 linux"},
        {"a package reached through another", R"({"name": "ostrax", "version": "1.0.0", "dependencies-core": {"host": "*"}})",
         lock_record("host", "1.0.0", "core"), {}, "包 part 未发布平台 linux"},
        {"a newer application", R"({"name": "newer", "version": "1.0.0"})", lock_record("newer", "1.0.0", "app"), {},
         "包 newer 未发布平台 linux"},
        {"a library of a kind not checked", R"({"name": "ostrax", "version": "1.0.0", "dependencies-sys": {"geom": "1.0.0"}})",
         lock_record("geom", "1.0.0", "sys"), "web", {}},
        {"a current web package built for linux", R"({"name": "ostrax", "version": "1.0.0", "dependencies-web": {"site": "1.0.0"}})",
         lock_record("site", "1.0.0", "web") + ", " + lock_record("ostrax", "1.0.0", "app"), {}, {}},
    };
    // The store is the same in each case; what varies is the folder's manifest, its lock and the
    // filter. In the application case the folder's own name is "newer", locked at 1.0.0 against
    // 2.0.0 in the store. In the case reached through another package, host has no platform list
    // and only its dependency part fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tt::UpdateTestStore store;
        store.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
        store.put("app/newer/tovik.json", R"({"name": "newer", "version": "2.0.0", )" + windows_only + "}");
        store.put("system/geom/tovik.json", R"({"name": "geom", "version": "1.0.0", )" + windows_only + "}");
        store.put("models/net/tovik.json", R"({"name": "net", "version": "1.0.0", )" + windows_only + "}");
        store.put("core/host/tovik.json", R"({"name": "host", "version": "1.0.0", "dependencies-core": {"part": "*"}})");
        store.put("core/part/tovik.json", R"({"name": "part", "version": "1.0.0", )" + windows_only + "}");
        store.put("webs/site/tovik.json",
                  R"({"name": "site", "version": "1.0.0", "platform-exports": {"linux": {"i.html": "i.html"}}})");
        write_file(dir_ / "tovik.json", c.manifest);
        write_file(dir_ / "tovik.lock", lock_text(c.lock));

        auto check = run_captured(run_update_command, check_args(true, c.types));
        report_of(check);  // printed before the verdict
        if (!c.failure) {
            EXPECT_TRUE(check.result) << check.result.error().message;
            continue;
        }
        ASSERT_FALSE(check.result);
        // Code and message are compared whole, so exactly one failure may be listed. In the row
        // with part this means that host is not blamed along with it.
        EXPECT_EQ(check.result.error(), (TovikError{1, kLookupHeader + "\n  - " + *c.failure}));
        // The update runs second, while the folder is still as the check found it, and must fail
        // on the same text. That text may stand anywhere in its message, as the update puts words
        // of its own around it.
        auto update = run_captured(run_update_command, UpdateArgs{});
        ASSERT_FALSE(update.result);
        EXPECT_EQ(update.result.error().code, 1);
        EXPECT_NE(update.result.error().message.find(*c.failure), std::string::npos) << update.result.error().message;
    }
}

namespace {

// A scripted store that answers 503 for the manifests of `kernel` and
// `ghost` and serves the rest of a small store.
class UnavailableManifestTest : public tt::ScriptedStore {
protected:
    void SetUp() override {
        // The pattern drops the first path segment, which is the bucket: a request for
        // "/packages/core/kernel/tovik.json" gives the key "core/kernel/tovik.json".
        server().Get(R"(/[^/]+/(.*))", [](const httplib::Request& req, httplib::Response& res) {
            const std::string key = req.matches[1];
            if (key == "app/ostrax/tovik.json") {
                res.set_content(R"({"name": "ostrax", "version": "1.0.0"})", "application/json");
            } else if (key == "core/packages.json") {
                res.set_content(R"({"packages": {"kernel": "1.0.0"}})", "application/json");
            } else if (key == "core/kernel/tovik.json" || key == "core/ghost/tovik.json") {
                // 503 says that the store cannot answer now, which leaves open whether the
                // manifest exists; the 404 below says that the key does not exist.
                res.status = 503;
                res.set_content(tt::error_xml("ServiceUnavailable", "Please reduce your request rate.", "R1"),
                                "application/xml");
            } else {
                res.status = 404;
                res.set_content(tt::error_xml("NoSuchKey", "The specified key does not exist.", "R2"),
                                "application/xml");
            }
        });
        // The route is registered first, so that it is in place when the server takes its first
        // request.
        start();
    }

    // The folder has to be declared before the current-directory guard, whose initialiser uses its
    // path. Members are destroyed in reverse order, so the guard also ends before the folder does.
    tt::ScratchDir dir_;
    tt::ScopedCurrentDir cwd_{dir_.path()};
    tt::ScopedEnv bucket_{"TOVIK_S3_BUCKET", "packages"};
    tt::ScopedEnv app_dir_{"TOVIK_APP_DIR", std::nullopt};
};

}  // namespace

// A store that cannot answer for a declared manifest fails the check as it
// fails the update, even while the index names the package; an optional
// package it cannot answer for is skipped by the update with a warning,
// which the check prints, and asks for nothing.
TEST_F(UnavailableManifestTest, AManifestTheStoreCannotServeFailsTheCheck) {
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0",
        "dependencies-core": {"kernel": "1.0.0", "ghost": "?1.0.0"}})");
    write_file(dir_ / "tovik.lock",
               lock_text(lock_record("ostrax", "1.0.0", "app") + "," + lock_record("kernel", "1.0.0", "core")));
    auto run = run_captured(run_update_command, check_args(true));
    // ghost is listed as current although it is not in the lock: it is optional and could not be
    // read, so nothing is asked of it.
    EXPECT_EQ(entry_summaries(report_of(run)),
              (std::vector<std::string>{"app ostrax current", "core ghost current", "core kernel current"}));
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().code, 1);
    // The number of lines is compared too, so ghost must not be named as a failure beside kernel;
    // its trouble shows only in the warning checked next.
    EXPECT_TRUE(lines_start_with(message_lines(run), {kLookupHeader, "  - 核心包 kernel: 读取 core/kernel/tovik.json 失败: "}));
    EXPECT_TRUE(lines_start_with(warnings_before_report(run),
                                 {"  警告: 跳过 核心包 ghost: 读取 core/ghost/tovik.json 失败: "}));
}

// A word that names no kind checks nothing, so it is refused before the
// lock is swept or the store is asked (which is out of reach here).
TEST_F(UpdateCheckTest, ATypeWordThatNamesNoKindIsRefused) {
    tt::ScopedStoreSettings store(tt::refused_endpoint(), "AKIDREFUSED", "refused-secret", "packages");
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0", "dependencies-core": {"kernel": "2.0.0"}})");
    // The record names kernel.bin, which the folder does not hold. A sweep would drop the record
    // and rewrite the lock, so an unchanged file shows that the refusal came first.
    const std::string lock = lock_text(R"({"name": "kernel", "uuid": null, "version": "2.0.0", "type": "core",
                                           "loader": [["kernel.bin", "kernel.bin"]]})");
    write_file(dir_ / "tovik.lock", lock);
    tt::ScopedEnv app_dir("TOVIK_APP_DIR", dir_.path().string());
    // The second text is the word as the message must show it: trimmed, but in the letter case it
    // was typed in, so "sys, Bogus " reports "Bogus". One bad word is enough to refuse a list with
    // good ones, and the empty part in "core,apps,,x" is passed over.
    const std::pair<const char*, const char*> cases[] = {
        {"bogus", "bogus"}, {"sys, Bogus ", "Bogus"}, {"designsoft,app", "designsoft"}, {"core,apps,,x", "x"}};
    for (const auto& [types, word] : cases) {
        for (const bool online : {true, false}) {
            auto run = run_captured(run_update_command, check_args(online, types));
            ASSERT_FALSE(run.result) << types;
            // Code 2 sets a wrong argument apart from a failed check (1) and from pending updates
            // (4).
            EXPECT_EQ(run.result.error(), (TovikError{2, std::string("未知包类型: ") + word})) << types;
            EXPECT_EQ(run.out, "") << types;
            EXPECT_EQ(tt::read_file(dir_ / "tovik.lock"), lock) << "the sweep ran for " << types;
        }
    }
}
