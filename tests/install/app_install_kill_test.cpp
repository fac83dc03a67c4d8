// An application install killed with SIGKILL at spread moments: the next
// install of the same application into the folder runs again and completes,
// shortcut, log and self-update included, and nothing of the killed run is
// left in the folder or in the temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "install/app_installer.hpp"
#include "install/desktop_shortcut.hpp"
#include "integrity/sha256.hpp"
#include "store/large_store_format.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "update/engine_store_fixture.hpp"
#include "update/folder_run_lock.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::PublishedPackage;
using testing::read_file;

constexpr int kKills = 10;
constexpr std::uint64_t kChunk = 4u << 20;

// The tool's own files and the working files of downloads.
bool is_working_file(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name == ".tovik-run.lock") return false;
    return name.ends_with(".part") || name.ends_with(".etag") || name.find(".tovik-") != std::string::npos;
}

class AppInstallKill : public testing::EngineStoreTest {
protected:
    void SetUp() override {
        EngineStoreTest::SetUp();
        app_ = unique("app");
        dependency_ = {"core", unique("dep"), "1.0.0", {{"dep.dat", testing::pattern_bytes(3u << 20, 2)}}, ""};
        model_ = {"models", unique("model"), "1.0.0", {{"weights.bin", testing::pattern_bytes(9u << 20, 3)}}, ""};
        release_ = {"app", app_, "1.0.0",
                    {{app_ + ".exe", "#!/bin/sh\n"},
                     {"tovik", "#!/bin/sh\necho \"$*\" > self-update.marker\n"},
                     {"main.dat", testing::pattern_bytes(2u << 20, 4)}},
                    "\"dependencies-core\": {\"" + dependency_.name + "\": \"\"}, \"dependencies-model\": {\"" +
                        model_.name + "\": \"\"}"};
        publish(dependency_);
        publish_in_chunks(model_);
        publish(release_);
    }

    // The package with each file stored as a chunk set as well.
    void publish_in_chunks(const PublishedPackage& p) {
        publish(p);
        for (const auto& [file, content] : p.files) {
            const std::string digest = sha256_hex(content);
            const std::uint64_t chunks = (content.size() + kChunk - 1) / kChunk;
            for (std::uint64_t i = 0; i < chunks; ++i) put(large_chunk_key(digest, i), content.substr(i * kChunk, kChunk));
            put(large_info_key(digest), "{\"chunks\": " + std::to_string(chunks) + ", \"size\": " +
                                            std::to_string(content.size()) + "}");
        }
    }

    CommandResult install_into(const fs::path& target) {
        auto run_lock = FolderRunLock::acquire_in(target, folder_run_lock_wait);
        if (!run_lock) return std::unexpected(TovikError{1, run_lock.error().chain()});
        return install_app_command(target, app_, false, false, *run_lock);
    }

    fs::path shortcut() const { return desktop_.path() / (shortcut_link_base_name(app_) + ".desktop"); }

    std::string app_;
    PublishedPackage dependency_, model_, release_;
    // Made before TMPDIR points into the second one, like the fixture's folder.
    testing::ScratchDir desktop_;
    testing::ScratchDir temp_;
    testing::ScopedEnv desktop_env_{"TOVIK_DESKTOP_DIR", desktop_.path().string()};
    testing::ScopedEnv temp_env_{"TMPDIR", temp_.path().string()};
};

TEST_F(AppInstallKill, AnInstallKilledAtAnyMomentIsFinishedByTheNextOne) {
    // How long a whole install takes here, to spread the kills over it.
    const fs::path timing = dir_ / "timing";
    fs::create_directories(timing);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(install_into(timing));
    const auto whole = std::chrono::steady_clock::now() - started;

    for (int i = 0; i < kKills; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        const fs::path target = dir_ / ("kill-" + std::to_string(i));
        fs::create_directories(target);
        fs::remove(shortcut());
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            auto r = install_into(target);
            ::_exit(r ? 0 : 1);
        }
        std::this_thread::sleep_for(whole * (i + 0.5) / kKills);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        // The install runs again and completes; one that had finished is refused as installed.
        auto again = install_into(target);
        const bool had_finished = !again && again.error().code == 3;
        ASSERT_TRUE(again || had_finished) << again.error().message << console_.out() << console_.err();
        EXPECT_FALSE(fs::exists(target / ".tovik-installing"));
        EXPECT_TRUE(fs::exists(shortcut()));
        EXPECT_TRUE(read_file(target / "install.log").ends_with("\n安装后的 tovik 已自更新到最新版本\n"))
            << read_file(target / "install.log");
        EXPECT_TRUE(read_file(target / "main.dat") == release_.files.at("main.dat"));
        EXPECT_TRUE(read_file(target / "dep.dat") == dependency_.files.at("dep.dat"));
        EXPECT_TRUE(read_file(target / "models" / model_.name / "weights.bin") == model_.files.at("weights.bin"));
        for (const auto& entry : fs::recursive_directory_iterator(target))
            EXPECT_FALSE(is_working_file(entry.path())) << entry.path();
        for (const auto& entry : fs::directory_iterator(temp_.path())) ADD_FAILURE() << "left behind: " << entry.path();
        console_.clear();
    }
}

}  // namespace
}  // namespace tovik
