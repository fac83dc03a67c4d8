// The pending init record names each job's package folder relative to the
// application folder, and a job always runs in its package's folder of the
// folder the run works in: whatever folder a record names (an earlier build's
// absolute path, a path written by someone else), and after the application
// folder was moved or copied.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "manifest/json_value.hpp"
#include "support/command_run.hpp"
#include "support/fixture_programs.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "update/init_library_store_fixture.hpp"
#include "update/pending_init.hpp"
#include "update/update_command.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using test_support::run_captured;

class PendingInitRecord : public ::testing::Test {
protected:
    testing::ScratchDir app_;
    testing::ScopedCurrentDir cwd_{app_.path()};
    testing::ScopedEnv app_dir_{"TOVIK_APP_DIR", app_.path().string()};
};

TEST_F(PendingInitRecord, AJobRunsInItsPackagesFolderWhateverFolderTheRecordNames) {
    const std::string here = app_.path().string();
    const char* recorded[] = {
        "libary/lib1",                       // as this build records it
        "/old/place/libary/lib1",            // an earlier build's, before the folder was moved
        "../other/libary/lib1",              // leaving the folder
        "/etc",                              // anywhere else
        "libary/other",                      // another package's folder
        "",
    };
    for (const char* package : recorded) {
        JsonValue job{{"name", "lib1"}, {"package", package}, {"files", {"./setup.json"}}, {"version", "1.0.0"}};
        JsonValue web{{"name", "view"}, {"package", package}, {"files", {"setup.json"}}, {"failed", true}};
        testing::write_file(app_ / pending_init_file_name,
                            value_to_pretty_json(JsonValue{{"library_jobs", JsonValue::array({job})},
                                                                     {"web_jobs", JsonValue::array({web})}}));
        const auto read = read_pending_init();
        ASSERT_TRUE(read) << read.error().chain();
        const PendingInit expected{{},
                                   {{"lib1", "1.0.0", {here + "/libary/lib1", {"./setup.json"}}, false}},
                                   {{"view", std::nullopt, {here + "/web/view", {"setup.json"}}, true}}};
        EXPECT_EQ(*read, expected) << package;
    }
}

TEST_F(PendingInitRecord, TheRecordHoldsFoldersRelativeToTheApplicationFolderAndNoJobOfANameThatIsNoPackages) {
    const std::string here = app_.path().string();
    const PendingInit pending{{"lib1"},
                              {{"lib1", "1.0.0", {here + "/libary/lib1", {"./setup.json"}}, true}},
                              {{"view", "2.0.0", {here + "/web/view", {"setup.json"}}, false}}};
    ASSERT_TRUE(write_pending_init(pending));
    const JsonValue written = parse_json_value(testing::read_file(app_ / pending_init_file_name)).value();
    EXPECT_EQ(written["library_jobs"][0]["package"], "libary/lib1");
    EXPECT_EQ(written["web_jobs"][0]["package"], "web/view");
    EXPECT_EQ(read_pending_init().value(), pending);

    // Names that no installed package can have: their jobs could run nowhere inside the folder.
    JsonValue record = written;
    for (const char* name : {"..", "../lib1", "a/b", ""}) {
        record["library_jobs"].push_back(JsonValue{{"name", name}, {"package", "libary"}, {"files", {"../setup.json"}}});
        record["web_jobs"].push_back(JsonValue{{"name", name}, {"package", "web"}, {"files", {"setup.json"}}});
    }
    testing::write_file(app_ / pending_init_file_name, value_to_pretty_json(record));
    EXPECT_EQ(read_pending_init().value(), pending);
}

// How the failed run's record names the job's folder.
enum class RecordedBy { this_build, an_earlier_build };

const char* name_of(RecordedBy by) { return by == RecordedBy::this_build ? "OfThisBuild" : "OfAnEarlierBuild"; }

void PrintTo(RecordedBy by, std::ostream* out) { *out << name_of(by); }

// The system library "greet", whose init script calls its own library, kept
// in the record by an update that found no companion program; then the
// application folder is moved or copied, and the update runs there.
class KeptJobOfAMovedFolder : public testing::InitLibraryStoreTest,
                              public ::testing::WithParamInterface<RecordedBy> {
protected:
    void SetUp() override {
        InitLibraryStoreTest::SetUp();
        publish_init_library("greet");
        testing::write_file(app_ / "tovik.json",
                            R"({"name": "ostrax", "version": "1.0.0", "dependencies-sys": {"greet": "1.0.0"}})");
        const CommandRun first = update();
        ASSERT_FALSE(first.result) << first.out;
        const JsonValue record = parse_json_value(testing::read_file(app_ / pending_init_file_name)).value();
        ASSERT_EQ(record["library_jobs"].size(), 1u) << record;
        EXPECT_EQ(record["library_jobs"][0]["package"], "libary/greet");
        if (GetParam() == RecordedBy::an_earlier_build) {
            JsonValue earlier = record;
            earlier["library_jobs"][0]["package"] = (app_ / "libary" / "greet").string();
            testing::write_file(app_ / pending_init_file_name, value_to_pretty_json(earlier));
        }
    }

    // Works in `folder` from here on, with the companion program there.
    void work_in(const fs::path& folder) {
        folder_.emplace("TOVIK_APP_DIR", folder.string());
        cwd_in_.emplace(folder);
        cleanup_in_.emplace(folder);
        testing::place_companion(folder, TOVIK_COMPANION_LISTENS);
        testing::write_file(folder / "companion-port", std::to_string(companion_port_));
    }

    static CommandRun update() { return run_captured(run_update_command, UpdateArgs{}); }

    static int check() {
        UpdateArgs args;
        args.check = true;
        const CommandRun run = run_captured(run_update_command, std::move(args));
        return run.result ? 0 : run.result.error().code;
    }

    testing::ScratchDir elsewhere_;
    std::optional<testing::ScopedEnv> folder_;
    std::optional<testing::ScopedCurrentDir> cwd_in_;
    std::optional<testing::CompanionCleanup> cleanup_in_;
};

TEST_P(KeptJobOfAMovedFolder, RunsInTheNewPlaceAndTheCheckAgrees) {
    const fs::path moved = elsewhere_ / "ostrax";
    fs::rename(app_.path(), moved);
    work_in(moved);

    EXPECT_EQ(check(), 4);
    const CommandRun updated = update();
    ASSERT_TRUE(updated.result) << updated.result.error().message << "\n" << updated.out << updated.err;
    EXPECT_EQ(testing::read_file(moved / "calls.log"), "{\"from\":\"greet\"}\n");
    EXPECT_FALSE(fs::exists(moved / pending_init_file_name));
    EXPECT_EQ(check(), 0);
}

TEST_P(KeptJobOfAMovedFolder, ACopyRunsItsOwnScript) {
    const fs::path copy = elsewhere_ / "ostrax";
    fs::copy(app_.path(), copy, fs::copy_options::recursive);
    // A request edited in the original only.
    testing::write_file(app_ / "libary/greet/setup.json",
                        R"({"requests": [{"library": "greet", "symbol": "log_call", "body": {"from": "the original"}}]})");
    work_in(copy);

    const CommandRun updated = update();
    ASSERT_TRUE(updated.result) << updated.result.error().message << "\n" << updated.out << updated.err;
    EXPECT_EQ(testing::read_file(copy / "calls.log"), "{\"from\":\"greet\"}\n");
    EXPECT_FALSE(fs::exists(app_ / "calls.log"));
    EXPECT_TRUE(fs::exists(app_ / pending_init_file_name)) << "the original keeps its own job";
}

INSTANTIATE_TEST_SUITE_P(Records, KeptJobOfAMovedFolder,
                         ::testing::Values(RecordedBy::this_build, RecordedBy::an_earlier_build),
                         [](const ::testing::TestParamInfo<RecordedBy>& info) { return name_of(info.param); });

}  // namespace
}  // namespace tovik
