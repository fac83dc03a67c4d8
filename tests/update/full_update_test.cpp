/*
 * Exercises a full update from end to end: what it reports, what it leaves on disk, and when the
 * .update_check stamp is rewritten. Console runs are called in this process, and most startup runs
 * go through a child process whose exit code and output are examined. Each test first writes the
 * application's tovik.json and a scripted or unreachable store, then runs the update, then
 * compares messages and files. The later tests make the store withhold an answer, so that the
 * startup time limit decides the outcome. Servers and settings are scoped objects that must exist
 * before the run starts, because a child takes its environment from this process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "integrity/sha256.hpp"
#include "package_setup/setup_fixture.hpp"
#include "store/scripted_store.hpp"
#include "support/command_run.hpp"
#include "support/refused_endpoint.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/fixture_programs.hpp"
#include "support/subprocess.hpp"
#include "support/wait_for.hpp"
#include "update/update_check_stamps.hpp"
#include "update/update_command.hpp"
#include "update/update_command_body.hpp"
#include "update/update_test_support.hpp"

using namespace tovik;
using namespace std::chrono_literals;
namespace tt = tovik::testing;
namespace fs = std::filesystem;
using tovik::test_support::run_captured;
using tt::read_file;
using tt::write_file;

namespace {

// The lock text for the application at 1.0.0. One test compares the file with this constant byte
// for byte after an abandoned run, so spacing counts.
constexpr const char* kLockedApp =
    R"({"package": [{"name": "ostrax", "uuid": null, "version": "1.0.0", "type": "app", "loader": []}]})";

// Whole seconds, the unit the tests write into stamps, so a stamp made within the same second
// equals this value.
std::uint64_t unix_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// Startup runs set the process-wide startup-mode flag for good, so they run
// as the program in a child process, with the environment of this one.
tt::ProcessResult run_startup_update(const fs::path& app_dir, const std::string& program = TOVIK_BINARY) {
    tt::ProcessOptions options;
    // These three would otherwise be inherited from the shell that runs the tests; the directory
    // is given by --dir instead.
    options.unset_env = {"TOVIK_APP_DIR", "TOVIK_PLATFORM", "TOVIK_S3_REGION"};
    return tt::run_process(program, {"update", "--startup", "--dir", app_dir.string()}, options);
}

// The runs that are abandoned at the time limit use the program with a
// limit of 3 s (tests/fixtures). A run ends within a few seconds of the
// limit, however slowly a (sanitized) child starts and ends; the stores below
// hold their answers back far longer.
constexpr auto kShortLimit = 3s;
// The allowance added to the limit: with 3 s and 7 s a run must end in under 10 s.
constexpr auto kEndAfterTheLimit = 7s;

tt::ProcessResult run_short_startup_update(const fs::path& app_dir) {
    return run_startup_update(app_dir, TOVIK_SHORT_STARTUP_LIMIT_BINARY);
}

using FullUpdateTest = tt::AppDirTest;

}  // namespace

TEST_F(FullUpdateTest, AConsoleRunReportsItsFailuresAndWritesNoStamp) {
    tt::ScopedStoreSettings store(tt::refused_endpoint(), "AKIDREFUSED", "refused-secret", "packages");
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    UpdateArgs args;
    args.json = true;         // changes nothing in the full update
    args.pkg_types = "core";  // neither does this
    auto run = run_captured(run_update_command, args);
    // Fatal on success, because the lines below read error(), which a successful result does not
    // hold.
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().code, 1);
    // Only the beginning is compared; the text after the application's name is the connection
    // failure.
    EXPECT_TRUE(run.result.error().message.starts_with("更新失败: 以下更新失败:\n  - 应用 ostrax: "))
        << run.result.error().message;
    EXPECT_FALSE(fs::exists(dir_ / ".update_check"));
}

TEST_F(FullUpdateTest, AConsoleRunThatSucceedsWritesNoStamp) {
    tt::UpdateTestStore store;
    // The store offers the version already installed, so the run succeeds without a newer program
    // to fetch.
    store.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    write_file(dir_ / "tovik.lock", kLockedApp);
    auto run = run_captured(run_update_command, UpdateArgs{});
    ASSERT_TRUE(run.result) << run.result.error().message << "\n" << run.out;
    EXPECT_FALSE(fs::exists(dir_ / ".update_check"));
}

TEST_F(FullUpdateTest, AStartupRunThatCompletesWritesTheStamp) {
    tt::UpdateTestStore store;
    store.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    const fs::path app = dir_ / "app";
    fs::create_directories(app);
    write_file(app / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    write_file(app / "tovik.lock", kLockedApp);
    // One day old, so a stamp left untouched fails the lower bound below.
    write_file(app / ".update_check", std::to_string(unix_now() - 86400));

    // The two readings bracket the child's run. Both bounds are inclusive, since a run can start
    // and end within one second.
    const std::uint64_t before = unix_now();
    auto run = run_startup_update(app);
    const std::uint64_t after = unix_now();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto stamp = parse_update_check_stamp(read_file(app / ".update_check"));
    ASSERT_TRUE(stamp) << read_file(app / ".update_check");
    EXPECT_GE(*stamp, before);
    EXPECT_LE(*stamp, after);
    // An abandoned run also exits with 0, so the exit code alone would not show that this one
    // completed.
    EXPECT_EQ(run.out.find("启动更新超时"), std::string::npos);
}

TEST_F(FullUpdateTest, AStartupRunThatFailsLeavesTheStamp) {
    tt::UpdateTestStore store;
    store.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    const fs::path app = dir_ / "app";
    fs::create_directories(app);
    // The store holds no kernel package, so this dependency makes the run fail although the
    // application's own manifest can be read.
    write_file(app / "tovik.json", R"({"name": "ostrax", "version": "1.0.0", "dependencies-core": {"kernel": "1.0.0"}})");
    write_file(app / "tovik.lock", kLockedApp);
    const std::string old_stamp = std::to_string(unix_now() - 2 * 86400);
    write_file(app / ".update_check", old_stamp);

    auto run = run_startup_update(app);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_TRUE(run.err.starts_with("更新失败: 以下更新失败:\n  - ")) << run.err;
    EXPECT_NE(run.err.find("kernel"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(app / ".update_check"), old_stamp);
}

TEST_F(FullUpdateTest, TheInitPhaseOfAStartupRunIsNotCutShortByTheTimeLimit) {
    tt::UpdateTestStore store;
    const std::string page = "<html>viewer</html>";
    // The body is what reaches calls.log: {"p": "viewer"} is compared below as the line
    // {"p":"viewer"}, without the space.
    const std::string setup = R"({"requests": [{"library": "fixture", "symbol": "log_call", "body": {"p": "viewer"}}]})";
    store.put("app/ostrax/tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    // Digests and size are computed from the strings above, so page or setup can be edited without
    // breaking the manifest.
    store.put("webs/viewer/tovik.json",
              R"({"name": "viewer", "version": "1.0.0", "init": ["setup.json"],
                  "exports": {"index.html": {"file": "index.html", "sha256": ")" + sha256_hex(page) + R"("}},
                  "checksums": {"setup.json": {"sha256": ")" + sha256_hex(setup) + R"(", "size": )" +
                  std::to_string(setup.size()) + "}}}");
    store.put("webs/viewer/1.0.0/index.html", page);
    store.put("webs/viewer/1.0.0/setup.json", setup);
    write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0", "dependencies-web": {"viewer": "1.0.0"}})");
    write_file(dir_ / "tovik.lock", kLockedApp);
    // A companion program that never opens its port holds the init phase up
    // beyond the time limit.
    tt::place_setup_library(dir_.path(), "fixture");
    tt::place_companion(dir_.path(), TOVIK_COMPANION_SILENT);
    tt::CompanionCleanup cleanup(dir_.path());
    // Has to come before the scoped limit below, which replaces the value being read.
    EXPECT_EQ(startup_update_time_limit(), 8s);  // the real limit, shortened here
    const ScopedStartupUpdateTimeLimit limit(kShortLimit);
    // Waiting for the companion takes up to 3 s + 1 s = 4 s, which carries the init phase one
    // second past the limit.
    ScopedCompanionSettings settings(tt::quick_companion_settings(tt::unused_loopback_port(), kShortLimit + 1s));

    UpdateArgs args;
    args.startup = true;
    tovik::ScopedConsoleCapture console;
    const auto start = std::chrono::steady_clock::now();
    auto result = execute_update_command(args, true);
    ASSERT_TRUE(result) << result.error().message << "\n" << console.out() << console.err();
    // Shows that the limit really passed during the run; without this, the missing timeout message
    // would prove nothing.
    EXPECT_GT(std::chrono::steady_clock::now() - start, kShortLimit);
    EXPECT_EQ(console.out().find("启动更新超时"), std::string::npos) << console.out();
    // Exactly one line: the init request was carried out, and only once, although the companion
    // stayed silent.
    EXPECT_EQ(read_file(dir_ / "calls.log"), "{\"p\":\"viewer\"}\n");
    EXPECT_TRUE(parse_update_check_stamp(read_file(dir_ / ".update_check")));
}

namespace {

// Holds answers back until the test lets them go (at the latest when it ends).
class Stall {
public:
    ~Stall() { release(); }
    // Returns on release or after the test time limit, whichever is first, and does not tell the
    // caller which. The predicate covers spurious wakeups and a release that came before the wait.
    void wait() {
        std::unique_lock lock(mutex_);
        released_cv_.wait_for(lock, tt::test_time_limit, [this] { return released_; });
    }
    // Works one way: released_ is never set back, so every later wait returns at once.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        released_cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

// 8u << 20 is 8388608 bytes and the stall point 1u << 20 is 1048576, so seven eighths of the file
// are held back.
constexpr std::size_t kAppFileSize = 8u << 20;
constexpr std::size_t kSentBeforeStall = 1u << 20;

// A store that offers version 2.0.0 of the application and stops sending its
// program file after the first megabyte, until it is told to serve it all.
class StalledStoreTest : public tt::ScriptedStore {
protected:
    void SetUp() override {
        server().Get(R"(/[^/]+/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            // The first path segment is the bucket: /packages/app/ostrax/tovik.json gives the key
            // app/ostrax/tovik.json.
            const std::string key = req.matches[1];
            if (key == "app/ostrax/tovik.json") {
                // The program carries its digest, as every application program must.
                res.set_content(R"({"name": "ostrax", "version": "2.0.0", "exports": {"ostrax.bin": {"file": "ostrax.bin", "sha256": ")" +
                                    sha256_hex(content_) + R"("}}})",
                                "application/json");
                return;
            }
            // Any key but the manifest and the program file is answered as missing; a HEAD answer
            // carries no body.
            if (key != "app/ostrax/2.0.0/ostrax.bin") {
                res.status = 404;
                if (req.method != "HEAD") {
                    res.set_content(tt::error_xml("NoSuchKey", "The specified key does not exist.", "R1"),
                                    "application/xml");
                }
                return;
            }
            // The same tag is sent in both runs, so the file looks unchanged when the download is
            // resumed.
            res.set_header("ETag", "\"v2\"");
            // HEAD requests are left out so that the list holds reads only. A GET without a Range
            // header is recorded as an empty string.
            if (req.method == "GET") {
                std::lock_guard lock(ranges_mutex_);
                ranges_.push_back(req.get_header_value("Range"));
            }
            // The library calls this repeatedly with the next offset and the bytes still due; for
            // a ranged request the offset begins at the start of the range.
            res.set_content_provider(kAppFileSize, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // Read anew on each call. A call already waiting keeps
                                         // its old value, so after the release it still returns
                                         // false and ends that answer unfinished.
                                         const bool stalls = !serve_all_;
                                         if (stalls && offset >= kSentBeforeStall) {
                                             stall_.wait();
                                             return false;
                                         }
                                         // While stalling, offset 0 with length 8388608 is cut to
                                         // end at 1048576; the next call, at offset 1048576,
                                         // waits.
                                         const std::size_t end =
                                             stalls ? std::min(offset + length, kSentBeforeStall) : offset + length;
                                         return sink.write(content_.data() + offset, end - offset);
                                     });
        });
        // The handler is registered before the server starts, so no request can arrive without it.
        start();
        app_ = dir_.path() / "app";
        fs::create_directories(app_);
        write_file(app_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
        write_file(app_ / "tovik.lock", kLockedApp);
    }

    // The Range headers of the program file's reads, in order. (The server's
    // own record waits for answers, and a stalled one never finishes.)
    std::vector<std::string> ranges() {
        // Hands out a copy made under the lock, as the server's threads may still be appending.
        std::lock_guard lock(ranges_mutex_);
        return ranges_;
    }

    const std::string content_ = tt::pattern_bytes(kAppFileSize, 5);
    std::mutex ranges_mutex_;
    std::vector<std::string> ranges_;
    // Atomic because the test's thread sets it while server threads read it.
    std::atomic<bool> serve_all_{false};
    tt::ScratchDir dir_;
    tt::ScopedEnv bucket_{"TOVIK_S3_BUCKET", "packages"};
    fs::path app_;
    Stall stall_;  // released before the server stops
};

}  // namespace

TEST_F(StalledStoreTest, AStartupRunIsAbandonedAtTheTimeLimitAndResumesLater) {
    const auto start = std::chrono::steady_clock::now();
    auto run = run_short_startup_update(app_);
    const auto took = std::chrono::steady_clock::now() - start;

    // Running out of time is not a failure: the program exits with 0 and leaves the update for a
    // later start.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_GE(took, kShortLimit);
    EXPECT_LT(took, kShortLimit + kEndAfterTheLimit);
    EXPECT_TRUE(run.out.ends_with("启动更新超时（3s），本次跳过\n")) << run.out;
    EXPECT_FALSE(fs::exists(app_ / ".update_check"));
    // The download can go on from where it stopped; the documents are as they were.
    ASSERT_TRUE(fs::exists(app_ / ".ostrax.bin.part")) << run.out;
    // The exact size depends on how much reached the disk before the run ended, so only the range
    // from 1 to 1048576 bytes is checked.
    EXPECT_GT(fs::file_size(app_ / ".ostrax.bin.part"), 0u);
    EXPECT_LE(fs::file_size(app_ / ".ostrax.bin.part"), kSentBeforeStall);
    EXPECT_FALSE(fs::exists(app_ / "ostrax.bin"));
    EXPECT_EQ(read_file(app_ / "tovik.json"), R"({"name": "ostrax", "version": "1.0.0"})");
    EXPECT_EQ(read_file(app_ / "tovik.lock"), kLockedApp);

    // The next startup run asks only for the rest of the file.
    const auto kept = fs::file_size(app_ / ".ostrax.bin.part");
    // Marks where the second run's reads begin in the list. The part file's size is also taken
    // now, because the file is gone once the download completes.
    const auto ranges_before = ranges().size();
    // The answers the first run left stalled go: they hold the server's workers.
    serve_all_ = true;
    // Comes after serve_all_ is set, so that new requests get the whole remainder instead of
    // running into the stall again.
    stall_.release();
    // Uses the ordinary program rather than the one with the 3 s limit.
    run = run_startup_update(app_);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 8 MB strings.
    EXPECT_TRUE(read_file(app_ / "ostrax.bin") == content_);
    EXPECT_FALSE(fs::exists(app_ / ".ostrax.bin.part"));
    EXPECT_TRUE(fs::exists(app_ / ".update_check"));
    const auto all = ranges();
    // Fatal, because the next line indexes the list at ranges_before.
    ASSERT_GT(all.size(), ranges_before);
    // With 1048576 bytes kept, the first new read must begin with "bytes=1048576-"; whatever
    // follows the dash is left open.
    EXPECT_TRUE(all[ranges_before].starts_with("bytes=" + std::to_string(kept) + "-")) << all[ranges_before];
}

// Here the wait comes before any download has begun, so unlike the stalled program file there is
// no partial file to keep.
TEST(SilentStoreTest, AStartupRunWaitingForTheManifestIsAbandonedAtTheTimeLimit) {
    tt::SilentServer silent;
    tt::ScopedStoreSettings store(silent.endpoint(), tt::scripted_access_key, tt::scripted_secret_key, "packages");
    tt::ScratchDir dir;
    write_file(dir / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");

    const auto start = std::chrono::steady_clock::now();
    auto run = run_short_startup_update(dir.path());
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_GE(took, kShortLimit);
    EXPECT_LT(took, kShortLimit + kEndAfterTheLimit);
    EXPECT_TRUE(run.out.ends_with("启动更新超时（3s），本次跳过\n")) << run.out;
    // The abandoned run reports itself on standard output only.
    EXPECT_EQ(run.err, "");
    // Nothing changed on disk but the folder's run lock file, which stays.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    // Together with tovik.json this makes up the two entries counted above, so a stamp or part
    // file left behind would raise the count.
    EXPECT_TRUE(fs::exists(dir / ".tovik-run.lock"));
    EXPECT_EQ(read_file(dir / "tovik.json"), R"({"name": "ostrax", "version": "1.0.0"})");
}
