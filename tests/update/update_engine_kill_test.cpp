// A run killed at any moment: a child process updates an installed
// application and is killed with SIGKILL at spread moments. Every installed
// file is then the old one or the new one, tovik.json and tovik.lock are
// whole, and a further run finishes the update.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <string>
#include <thread>

#include "manifest/app_dir.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/tovik_config.hpp"
#include "support/counting_proxy.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "update/engine_store_fixture.hpp"
#include "update/update_engine.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::PublishedPackage;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr int kKills = 20;
// What a run reads from the store besides a file it resumes: manifests,
// answers without a body and the headers of every answer.
constexpr std::uint64_t kReadsBesideTheFile = 256u << 10;

class UpdateEngineKill : public testing::EngineStoreTest {
protected:
    // Version `v` of the application and its six packages; every file's content names the version.
    std::vector<PublishedPackage> release(const std::string& v) {
        auto body = [&](const std::string& what) { return what + " " + v + " " + testing::pattern_bytes(96 * 1024, v[0]); };
        std::vector<PublishedPackage> r = {
            {"core", unique("c1"), v, {{"c1.dat", body("c1")}}, ""},
            {"core", unique("c2"), v, {{"c2.dat", body("c2")}}, ""},
            {"system", unique("s1"), v, {{"s1.dat", body("s1")}}, ""},
            {"system", unique("s2"), v, {{"s2.dat", body("s2")}}, ""},
            {"webs", unique("w1"), v, {{"w1.js", body("w1")}}, ""},
            {"models", unique("m1"), v, {{"m1.weights", body("m1")}}, ""},
        };
        std::string deps = "\"dependencies-core\": {\"" + r[0].name + "\": \"\", \"" + r[1].name +
                           "\": \"\"}, \"dependencies-sys\": {\"" + r[2].name + "\": \"\", \"" + r[3].name +
                           "\": \"\"}, \"dependencies-web\": {\"" + r[4].name + "\": \"\"}, \"dependencies-model\": {\"" +
                           r[5].name + "\": \"\"}";
        r.push_back({"app", unique("app"), v, {{"main.dat", body("main")}, {"index.html", body("page")}}, deps});
        return r;
    }

    // Every installed file with its expected content.
    static std::vector<std::pair<fs::path, std::string>> installed_files(const fs::path& dir,
                                                                          const std::vector<PublishedPackage>& r) {
        std::vector<std::pair<fs::path, std::string>> files;
        for (const auto& p : r) {
            for (const auto& [file, content] : p.files) {
                fs::path where;
                if (p.folder == "app") where = file.ends_with(".html") ? dir / "web" / file : dir / file;
                else if (p.folder == "core") where = dir / file;
                else if (p.folder == "system") where = dir / "libary" / file;
                else if (p.folder == "webs") where = dir / "web" / p.name / file;
                else where = dir / "models" / p.name / file;
                files.emplace_back(where, content);
            }
        }
        return files;
    }

    Result<void> run_in(const fs::path& dir) {
        UpdateEngineOptions options;
        options.app_dir = dir;
        return run_update_engine(options);
    }
};

TEST_F(UpdateEngineKill, KilledRunLeavesOldOrNewFilesAndTheNextRunFinishes) {
    const auto old_release = release("1.0.0");
    for (const auto& p : old_release) publish(p);
    testing::ScratchDir installed;
    std::ofstream(installed / "tovik.json") << "{\"name\": \"" << old_release.back().name << "\", \"version\": \"1.0.0\"}";
    ASSERT_TRUE(run_in(installed.path()));

    const auto new_release = release("2.0.0");
    for (const auto& p : new_release) publish(p);

    // How long a whole update takes here, to spread the kills over it.
    auto copy_of_installed = [&](const fs::path& to) {
        fs::copy(installed.path(), to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    };
    testing::ScratchDir timing;
    copy_of_installed(timing.path());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_in(timing.path()));
    const auto whole = std::chrono::steady_clock::now() - started;

    for (int i = 0; i < kKills; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        testing::ScratchDir work;
        copy_of_installed(work.path());
        const auto delay = whole * (i + 0.5) / kKills * 1.2;
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            auto r = run_in(work.path());
            ::_exit(r ? 0 : 1);
        }
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The earliest kill always lands while the child is still at work.
        if (i == 0) {
            EXPECT_TRUE(WIFSIGNALED(status));
        }

        // Whole documents, and every file either old or new.
        ASSERT_TRUE(parse_manifest_json(read_file(work / "tovik.json"))) << read_file(work / "tovik.json");
        {
            ScopedAppDirPin pin(work.path());
            ASSERT_TRUE(read_lock_packages());
        }
        const auto olds = installed_files(work.path(), old_release);
        const auto news = installed_files(work.path(), new_release);
        for (std::size_t f = 0; f < olds.size(); ++f) {
            const std::string now = read_file(olds[f].first);
            EXPECT_TRUE(now == olds[f].second || now == news[f].second) << olds[f].first;
        }

        // The next run completes the update.
        auto finished = run_in(work.path());
        ASSERT_TRUE(finished) << finished.error().chain() << console_.out();
        for (const auto& [path, content] : news) EXPECT_TRUE(read_file(path) == content) << path;
        ScopedAppDirPin pin(work.path());
        for (const auto& p : new_release)
            EXPECT_EQ(locked_package_version(p.name).value(), std::optional<std::string>("2.0.0")) << p.name;
        EXPECT_FALSE(fs::exists(work / ".tovik-pending-init.json"));
        console_.clear();
    }
}

// A single-object download killed part way is resumed by the next run from
// its working file: that run fetches only the rest.
TEST_F(UpdateEngineKill, AKilledDownloadIsResumedByTheNextRun) {
    constexpr std::uint64_t kSize = 24u << 20;
    const std::string app = unique("app"), model = unique("model");
    const std::string deps = "\"dependencies-model\": {\"" + model + "\": \"\"}";
    publish({"models", model, "1.0.0", {{"weights.bin", "small"}}, ""});
    publish({"app", app, "1.0.0", {{"main.dat", "main"}}, deps});
    testing::ScratchDir installed;
    std::ofstream(installed / "tovik.json") << "{\"name\": \"" << app << "\", \"version\": \"1.0.0\"}";
    ASSERT_TRUE(run_in(installed.path()));
    const std::string weights = testing::pattern_bytes(kSize, 9);
    publish({"models", model, "2.0.0", {{"weights.bin", weights}}, ""});

    int resumed = 0;
    for (const std::uint64_t kill_at : {kSize / 4, kSize / 2, kSize * 3 / 4}) {
        SCOPED_TRACE("kill at " + std::to_string(kill_at));
        testing::ScratchDir work;
        fs::copy(installed.path(), work.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const fs::path working = work / "models" / model / ".weights.bin.part";
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            auto r = run_in(work.path());
            ::_exit(r ? 0 : 1);
        }
        // Killed once the working file has passed the mark (or the run has ended).
        int status = 0;
        auto written = [&] {
            std::error_code ec;
            const auto size = fs::file_size(working, ec);
            return ec ? 0 : size;
        };
        while (::waitpid(child, &status, WNOHANG) == 0 && written() < kill_at)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        if (!fs::exists(working)) continue;  // the download had finished

        // The next run goes to the store through a relay that counts what the store sent.
        const std::uint64_t kept = fs::file_size(working);
        ASSERT_GT(kept, 0u);
        console_.clear();
        Result<void> finished;
        std::uint64_t served = 0;
        {
            testing::CountingProxy proxy(store_.endpoint);
            testing::ScopedEnv through_proxy("TOVIK_S3_ENDPOINT", proxy.endpoint());
            finished = run_in(work.path());
            served = proxy.bytes_from_upstream();
        }
        ASSERT_TRUE(finished) << finished.error().chain() << console_.out();
        EXPECT_TRUE(read_file(work / "models" / model / "weights.bin") == weights);
        const std::string out = console_.out();
        EXPECT_NE(out.find("  检测到未完成文件，从 " + std::to_string(kept) + " / "), std::string::npos) << out;
        // The rest of the file, and no more than the run's manifests and headers besides.
        EXPECT_GE(served, kSize - kept);
        EXPECT_LT(served, kSize - kept + kReadsBesideTheFile);
        ++resumed;
        ::testing::Test::RecordProperty("fetched_after_kill_at_" + std::to_string(kill_at), std::to_string(served));
        std::printf("resumed download: %llu bytes served to the next run for the %llu missing of %llu\n",
                    static_cast<unsigned long long>(served), static_cast<unsigned long long>(kSize - kept),
                    static_cast<unsigned long long>(kSize));
    }
    EXPECT_GT(resumed, 0);
}

}  // namespace
}  // namespace tovik
