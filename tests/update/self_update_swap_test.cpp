#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/console.hpp"
#include "platform/delayed_replacement.hpp"
#include "platform/program_trial.hpp"
#include "support/elf_fixture.hpp"
#include "support/faulty_file_operations.hpp"
#include "support/runnable_build.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_for.hpp"
#include "update/self_update_swap.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileOperations;
using Step = FaultyFileOperations::Step;

TEST(OldProgramPath, ReplacesTheExtension) {
    EXPECT_EQ(old_program_path("/opt/t/tovik"), "/opt/t/tovik.exe.old");
    EXPECT_EQ(old_program_path("/opt/t/tovik.exe"), "/opt/t/tovik.exe.old");
    EXPECT_EQ(old_program_path("/opt/t/tovik.bin"), "/opt/t/tovik.exe.old");
}

// A stand-in program in a scratch folder and a new build staged beside it.
class SwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_file(program_, "old build");
        ::chmod(program_.c_str(), 0755);
        testing::write_file(staged_, new_build_);
        ::chmod(staged_.c_str(), 0600);
    }

    std::string new_build_ = testing::runnable_build_bytes();
    std::string version_ = "9.9.9";  // the version the stand-in build reports
    testing::ScratchDir dir_;
    fs::path program_ = dir_ / "tovik";
    fs::path staged_ = dir_ / ".tovik.download.1";
    fs::path old_copy_ = dir_ / "tovik.exe.old";
    std::shared_ptr<FaultyFileOperations> faults_ = std::make_shared<FaultyFileOperations>();
    platform::ScopedFileOperations scoped_faults_{faults_};
    platform::ScopedReplacementShell shell_{platform::ReplacementShell{"/bin/sh", 0}};
    ScopedConsoleCapture console_;
};

TEST_F(SwapTest, NewBuildTakesThePlaceAndIsRunnable) {
    testing::write_file(old_copy_, "left by an earlier run");
    ASSERT_TRUE(replace_running_exe(staged_, program_, version_));
    EXPECT_EQ(testing::read_file(program_), new_build_);
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(staged_));
    EXPECT_FALSE(fs::exists(old_copy_));
    EXPECT_EQ(console_.out(), "");
}

// After a power cut the program's name holds one build or the other, whole.
TEST_F(SwapTest, TheNewBuildReachesTheDiskBeforeItTakesTheNameAndTheFolderAfterwards) {
    ASSERT_TRUE(replace_running_exe(staged_, program_, version_));
    EXPECT_EQ(faults_->journal, (std::vector<std::string>{"flush .tovik.download.1", "rename .tovik.download.1 -> tovik",
                                                          "flush folder " + dir_.path().filename().string()}));
}

TEST_F(SwapTest, ANewBuildThatCannotBeFlushedIsDeletedAndTheOldProgramStays) {
    faults_->fail(Step::flush, staged_, EIO);
    auto r = replace_running_exe(staged_, program_, version_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "替换 tovik 失败: " + Error::from_errno(EIO).chain());
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_FALSE(fs::exists(staged_));
    EXPECT_FALSE(fs::exists(old_copy_));
}

TEST_F(SwapTest, FailedRenameLeavesTheOldProgramInPlaceAndNothingElse) {
    faults_->fail(Step::rename, program_);
    auto r = replace_running_exe(staged_, program_, version_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "替换 tovik 失败: Permission denied (os error 13)");
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_FALSE(fs::exists(old_copy_));
    EXPECT_FALSE(fs::exists(staged_));
}

TEST_F(SwapTest, OldProgramIsCopiedWhenItCannotBeLinked) {
    faults_->fail(Step::hard_link, old_copy_);
    ASSERT_TRUE(replace_running_exe(staged_, program_, version_));
    EXPECT_EQ(testing::read_file(program_), new_build_);
    EXPECT_FALSE(fs::exists(old_copy_));
    EXPECT_EQ(console_.out(), "");
}

TEST_F(SwapTest, WithoutAnOldCopyTheSwapWaitsForTheProgramToEnd) {
    faults_->fail(Step::hard_link, old_copy_);
    faults_->fail(Step::copy, old_copy_);
    ASSERT_TRUE(replace_running_exe(staged_, program_, version_));
    EXPECT_EQ(console_.out(), "  当前进程退出后将自动替换: " + program_.string() + "\n");
    ASSERT_TRUE(testing::wait_until([&] { return !fs::exists(staged_); }));
    EXPECT_EQ(testing::read_file(program_), new_build_);
    EXPECT_FALSE(fs::exists(old_copy_));
}

TEST_F(SwapTest, ReplacementThatCannotStartIsAnError) {
    faults_->fail(Step::hard_link, old_copy_);
    faults_->fail(Step::copy, old_copy_);
    platform::ScopedReplacementShell missing_shell(platform::ReplacementShell{dir_ / "no-shell", 0});
    auto r = replace_running_exe(staged_, program_, version_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(),
              "启动替换进程失败: Permission denied (os error 13): No such file or directory (os error 2)");
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_EQ(console_.out(), "");
}

TEST_F(SwapTest, FileThisMachineCannotRunIsRefusedAndDeleted) {
    const auto foreign = static_cast<std::uint16_t>(platform::native_elf_machine() == EM_X86_64 ? EM_AARCH64 : EM_X86_64);
    const std::pair<const char*, std::string> refused[] = {
        {"windows program", "MZ\x90 a program for another system"},
        {"other architecture", testing::elf_program_bytes(testing::ElfFields{.machine = foreign})},
    };
    for (const auto& [what, bytes] : refused) {
        SCOPED_TRACE(what);
        testing::write_file(staged_, bytes);
        auto r = replace_running_exe(staged_, program_, version_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().outermost(), "下载的文件不是本机可执行程序: " + staged_.string());
        EXPECT_EQ(testing::read_file(program_), "old build");
        EXPECT_FALSE(fs::exists(staged_));
        EXPECT_FALSE(fs::exists(old_copy_));
    }
}

// A build must start and answer before it takes the name: one whose header
// is fine but that crashes, fails or never ends is deleted, and the old
// program stays.
TEST_F(SwapTest, BuildThatDoesNotAnswerItsVersionIsRefusedAndDeleted) {
    platform::ScopedProgramTrialTimeLimit short_limit(std::chrono::milliseconds(500));
    struct Case {
        const char* what;
        std::string bytes;
        std::string cause;
    };
    const Case cases[] = {
        {"truncated program", testing::truncated_program_bytes(), "--version 未正常结束（signal: "},
        {"program that never answers", testing::hanging_build_bytes(), "--version 未在 1 秒内结束"},
        // Out of its group, it is still ended when its time is up.
        {"program that leaves its process group and never answers", testing::group_leaving_build_bytes(),
         "--version 未在 1 秒内结束"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::write_file(staged_, c.bytes);
        const auto started = std::chrono::steady_clock::now();
        auto r = replace_running_exe(staged_, program_, version_);
        // Far below the minute the stand-ins run by themselves.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the trial waited";
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().outermost(), "下载的程序试运行失败: " + staged_.string());
        EXPECT_NE(r.error().chain().find(": " + c.cause), std::string::npos) << r.error().chain();
        EXPECT_EQ(testing::read_file(program_), "old build");
        EXPECT_FALSE(fs::exists(staged_));
        EXPECT_FALSE(fs::exists(old_copy_));
        EXPECT_EQ(faults_->journal, std::vector<std::string>{});
    }
}

// A build that ends well takes the name only when it says it is the tool:
// one that answers as another program or says nothing is deleted, and the
// old program stays. A tool build that reports another version than the
// manifest's is taken, with a warning.
TEST_F(SwapTest, OnlyABuildThatSaysItIsTheToolTakesTheName) {
    // Each of them answers: a time-out would be no answer about what it said.
    platform::ScopedProgramTrialTimeLimit long_limit(std::chrono::minutes(5));
    struct Case {
        const char* what;
        std::string bytes;
        std::string version;
        std::string refusal;  // empty: taken
        std::string out;
    };
    const Case cases[] = {
        {"another program", testing::other_program_build_bytes(), "9.9.9", "不是 tovik 程序: ctool 1.1.0", ""},
        {"a program that prints nothing", testing::silent_build_bytes(), "9.9.9", "不是 tovik 程序: ", ""},
        {"the tool of another version", new_build_, "0.4.0", "",
         "  警告: 下载的程序报告版本 9.9.9，清单版本为 0.4.0\n"},
        {"the tool of the manifest's version", new_build_, "9.9.9", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::write_file(program_, "old build");
        testing::write_file(staged_, c.bytes);
        console_.clear();
        auto r = replace_running_exe(staged_, program_, c.version);
        EXPECT_EQ(console_.out(), c.out);
        EXPECT_FALSE(fs::exists(staged_));
        EXPECT_FALSE(fs::exists(old_copy_));
        if (!c.refusal.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().chain(), "下载的程序试运行失败: " + staged_.string() + ": " + c.refusal);
            EXPECT_EQ(testing::read_file(program_), "old build");
        } else {
            ASSERT_TRUE(r) << r.error().chain();
            EXPECT_EQ(testing::read_file(program_), c.bytes);
        }
    }
}

// Only a file or a link at the old copy's name is an earlier copy; a user's
// folder there is refused and kept whole (the copy would replace it).
TEST_F(SwapTest, OldCopyNameThatHoldsAFolderIsRefusedAndKept) {
    fs::create_directories(old_copy_ / "sub");
    testing::write_file(old_copy_ / "sub" / "data.txt", "precious");
    auto r = replace_running_exe(staged_, program_, version_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), old_copy_.string() + " 已存在且不是普通文件，未做任何改动；请移走或改名后重试");
    EXPECT_EQ(testing::read_file(old_copy_ / "sub" / "data.txt"), "precious");
    EXPECT_EQ(testing::read_file(program_), "old build");
    EXPECT_FALSE(fs::exists(staged_));

    // A file or a link there is an earlier run's copy and goes.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        fs::remove_all(old_copy_);
        if (link)
            fs::create_symlink(dir_ / "gone", old_copy_);
        else
            testing::write_file(old_copy_, "an earlier copy");
        testing::write_file(staged_, new_build_);
        faults_->journal.clear();
        ASSERT_TRUE(replace_running_exe(staged_, program_, version_));
        EXPECT_EQ(testing::read_file(program_), new_build_);
        EXPECT_FALSE(fs::exists(fs::symlink_status(old_copy_)));
        testing::write_file(program_, "old build");
    }
}

}  // namespace
}  // namespace tovik
