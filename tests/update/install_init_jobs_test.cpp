// The merge of an install run's init jobs into the pending init record: the
// jobs of other packages and the marks stay, a package's recorded job gives
// way to its new one (or to none once it succeeded), an unchanged record is
// not written again, and a record that cannot be written is the error.
#include "update/install_init_jobs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// A system library's job and a web package's, in their folders of the application folder "/app".
PendingJob job(const std::string& name, const std::string& version, bool failed = false) {
    return {name, version, {"/app/libary/" + name, {"./setup.json"}}, failed};
}

PendingJob web_job(const std::string& name, const std::string& version, bool failed = false) {
    return {name, version, {"/app/web/" + name, {"./setup.json"}}, failed};
}

InstallInitJob outcome(PendingJob pending, bool succeeded = false) { return {std::move(pending), succeeded}; }

class PendingInitMerge : public ::testing::Test {
protected:
    fs::path record() const { return dir_ / pending_init_file_name; }

    testing::ScratchDir dir_;
    testing::ScopedCurrentDir cwd_{dir_.path()};
    testing::ScopedEnv app_dir_{"TOVIK_APP_DIR", std::string("/app")};
    ScopedConsoleCapture console_;
};

TEST_F(PendingInitMerge, APackagesJobReplacesItsRecordedOneAndOthersStay) {
    const PendingInit before{{"mid-update"},
                             {job("a", "1.0.0", true), job("g", "0.9.0")},
                             {web_job("g", "2.0.0", true), web_job("w", "1.0.0")}};
    struct Case {
        const char* what;
        InstallInitJobs merged;
        PendingInit after;
    };
    const Case cases[] = {
        {"a job that failed takes the place of the package's recorded one",
         {{outcome(job("g", "1.0.0", true))}, {}},
         {{"mid-update"}, {job("a", "1.0.0", true), job("g", "1.0.0", true)}, before.web_jobs}},
        {"a job that did not run is added after the recorded ones",
         {{outcome(job("n", "1.0.0"))}, {outcome(web_job("v", "3.0.0"))}},
         {{"mid-update"},
          {job("a", "1.0.0", true), job("g", "0.9.0"), job("n", "1.0.0")},
          {web_job("g", "2.0.0", true), web_job("w", "1.0.0"), web_job("v", "3.0.0")}}},
        {"a job that succeeded takes the package's recorded one away, in its own list only",
         {{outcome(job("a", "1.0.0"), true)}, {}},
         {{"mid-update"}, {job("g", "0.9.0")}, before.web_jobs}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_pending_init(before));
        ASSERT_TRUE(merge_pending_init_jobs(c.merged));
        EXPECT_EQ(read_pending_init().value(), c.after);
    }
}

TEST_F(PendingInitMerge, NothingIsWrittenWhenNothingChanges) {
    // Jobs that succeeded and were never recorded: no record is made.
    ASSERT_TRUE(merge_pending_init_jobs({{outcome(job("a", "1.0.0"), true)}, {}}));
    EXPECT_FALSE(fs::exists(record()));

    // The same job again leaves the record's very bytes.
    const std::string text =
        R"({"library_jobs":[{"name":"a","version":"1.0.0","package":"libary/a","files":["./setup.json"]}]})";
    testing::write_file(record(), text);
    ASSERT_TRUE(merge_pending_init_jobs({{outcome(job("a", "1.0.0"))}, {}}));
    EXPECT_EQ(testing::read_file(record()), text);
}

TEST_F(PendingInitMerge, AnUnreadableRecordIsReportedAndReplaced) {
    testing::write_file(record(), "{not json");
    ASSERT_TRUE(merge_pending_init_jobs({{outcome(job("a", "1.0.0", true))}, {}}));
    EXPECT_TRUE(console_.err().starts_with("  警告: 读取待执行 init 记录 " + std::string(pending_init_file_name) + " 失败"))
        << console_.err();
    EXPECT_EQ(read_pending_init().value(), (PendingInit{{}, {job("a", "1.0.0", true)}, {}}));
}

TEST_F(PendingInitMerge, ARecordThatCannotBeWrittenIsTheError) {
    fs::create_directories(record());  // no file can take its place
    auto merged = merge_pending_init_jobs({{}, {outcome(web_job("w", "1.0.0"))}});
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().outermost(), "写入待执行 init 记录 " + std::string(pending_init_file_name) + " 失败");
    EXPECT_TRUE(fs::is_directory(record()));
}

}  // namespace
}  // namespace tovik
