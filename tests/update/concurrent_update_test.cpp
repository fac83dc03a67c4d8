// Two updates of one application folder at once: the second gives up with
// the message while the first is held up by the store, the first then
// finishes alone (its files whole, its init script run once), and a startup
// update skips a busy folder at once without a stamp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/console.hpp"
#include "integrity/sha256.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/lock_file.hpp"
#include "package_setup/setup_fixture.hpp"
#include "store/scripted_store.hpp"
#include "support/fixture_programs.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "support/wait_for.hpp"
#include "update/folder_run_lock.hpp"
#include "update/update_command.hpp"

namespace tovik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tt = tovik::testing;
using tt::read_file;
using tt::write_file;

// The hold has to fall inside the file. With 2,097,152 bytes in all and 262,144 sent first, the
// first run is stopped an eighth of the way through its download.
constexpr std::size_t kProgramSize = 2u << 20;
constexpr std::size_t kSentBeforeHold = 256u << 10;

// A store that serves the application 2.0.0 with its program file and one web
// package with an init file, and holds the program file's bytes back after
// the first part until it is told to go on.
class TwoRunsOfOneFolder : public tt::ScriptedStore {
protected:
    // The manifests carry hashes computed from the very strings that are served, so a changed
    // page, script or program still verifies. The handler is registered before start(), and the
    // application folder begins at 1.0.0, which makes the store's 2.0.0 an update.
    void SetUp() override {
        const std::string setup = R"({"requests": [{"library": "fixture", "symbol": "log_call", "body": {"run": 1}}]})";
        const std::string page = "<p>viewer</p>";
        objects_ = {
            {"app/ostrax/tovik.json",
             R"({"name": "ostrax", "version": "2.0.0", "dependencies-web": {"viewer": ""},
                 "exports": {"ostrax.bin": {"file": "ostrax.bin", "sha256": ")" + sha256_hex(program_) + R"("}}})"},
            {"app/ostrax/2.0.0/ostrax.bin", program_},
            {"webs/viewer/tovik.json",
             R"({"name": "viewer", "version": "1.0.0", "init": ["setup.json"],
                 "exports": {"index.html": {"file": "index.html", "sha256": ")" + sha256_hex(page) + R"("},
                             "setup.json": {"file": "setup.json", "sha256": ")" + sha256_hex(setup) + R"("}}})"},
            {"webs/viewer/1.0.0/index.html", page},
            {"webs/viewer/1.0.0/setup.json", setup},
        };
        // The captured group is the path after its first segment:
        // "/packages/app/ostrax/tovik.json" looks up "app/ostrax/tovik.json".
        server().Get(R"(/[^/]+/(.*))", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        start();

        write_file(app_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
        tt::place_setup_library(app_.path(), "fixture");
        write_file(app_ / "companion-port", std::to_string(port_));
        tt::place_companion(app_.path(), TOVIK_COMPANION_LISTENS);
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        // Counted before the lookup, so a request for a missing key shows up in the comparison of
        // counts too.
        ++served_;
        const std::string key = req.matches[1];
        const auto found = objects_.find(key);
        if (found == objects_.end()) {
            res.status = 404;
            // A reply to HEAD carries no body, so the error document goes only to the other
            // methods.
            if (req.method != "HEAD")
                res.set_content(tt::error_xml("NoSuchKey", "The specified key does not exist.", "R1"), "application/xml");
            return;
        }
        res.set_header("ETag", "\"" + sha256_hex(found->second).substr(0, 16) + "\"");
        const bool holds = key.ends_with("ostrax.bin");
        // The provider may run after this handler has returned. It therefore refers to the bytes
        // inside objects_, which is filled in SetUp and left unchanged afterwards, and not to a
        // local copy.
        res.set_content_provider(found->second.size(), "application/octet-stream",
                                 [this, holds, &bytes = found->second](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // The library calls again until all bytes are out. For the
                                     // program the first call has offset 0 and length 2,097,152,
                                     // and its end is cut to 262,144; the second starts at
                                     // 262,144, waits in hold() and then sends the rest. A cut
                                     // without the wait would merely split the reply.
                                     if (holds && offset >= kSentBeforeHold) hold();
                                     const size_t end = holds && offset < kSentBeforeHold
                                                            ? std::min(offset + length, kSentBeforeHold)
                                                            : offset + length;
                                     return sink.write(bytes.data() + offset, end - offset);
                                 });
    }

    // The first run is held up here until `go_on`.
    void hold() {
        // held_ is set under the mutex and never cleared, so wait_until_held() succeeds even when
        // it is called after the hold began. Once going_on_ is set, later requests pass straight
        // through. The time limit keeps a failed test from blocking the server's thread for good.
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, tt::test_time_limit, [this] { return going_on_; });
    }
    // False means that no download reached the hold within the time limit.
    bool wait_until_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, tt::test_time_limit, [this] { return held_; });
    }
    // May be called more than once: the test calls it to let the first run finish, and TearDown
    // calls it again.
    void go_on() {
        std::lock_guard lock(mutex_);
        going_on_ = true;
        changed_.notify_all();
    }
    void TearDown() override {
        // A test that stopped early can leave a handler waiting in hold(). It is let go before the
        // base class tears down, or it would sit there until its time limit.
        go_on();
        tt::ScriptedStore::TearDown();
    }

    const std::string program_ = tt::pattern_bytes(kProgramSize, 7);
    std::map<std::string, std::string> objects_;
    // Raised on the server's threads and read by the test's thread, hence atomic.
    std::atomic<int> served_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    // Both flags are read and written only under mutex_, and changed_ announces a change of either
    // one; that is why the waits name their own flag and the notifications go to all.
    bool held_ = false;
    bool going_on_ = false;

    tt::ScopedEnv bucket_{"TOVIK_S3_BUCKET", "packages"};
    tt::ScopedEnv app_dir_env_{"TOVIK_APP_DIR", std::nullopt};
    tt::ScopedEnv platform_{"TOVIK_PLATFORM", std::nullopt};
    // Declaration order matters from here on: cwd_ and cleanup_ take the path of app_, and
    // companion_ takes port_. Destruction runs the other way, so whatever uses the folder is gone
    // before app_ is.
    tt::ScratchDir app_;
    tt::ScopedCurrentDir cwd_{app_.path()};
    std::uint16_t port_ = tt::unused_loopback_port();
    tt::CompanionCleanup cleanup_{app_.path()};
    ScopedCompanionSettings companion_{tt::quick_companion_settings(port_)};
    ScopedConsoleCapture console_;
};

TEST_F(TwoRunsOfOneFolder, TheSecondRunGivesUpWhileTheFirstHoldsTheFolderAndTheFirstFinishesAlone) {
    CommandResult first_result;
    std::thread first([&] { first_result = run_update_worker(UpdateArgs{}); });
    ASSERT_TRUE(wait_until_held());
    // Taken only once the first run is known to be held, so that a higher count later would show a
    // second run reaching the store.
    const auto requests_before = served_.load();

    // Both branches that change the folder wait for it; the waits pass at once here.
    for (const bool init : {false, true}) {
        UpdateArgs args;
        args.init = init;
        const CommandResult second = run_update_worker(args);
        ASSERT_FALSE(second) << init;
        EXPECT_EQ(second.error(),
                  (TovikError{1, "另一个 tovik 正在更新此目录（" + app_.path().string() + "），请稍后重试"}));
    }
    // The second runs were turned away without asking the store for anything.
    EXPECT_EQ(served_.load(), requests_before);
    // At least one pause was recorded, so the refusals came after waiting and not at the first
    // attempt.
    EXPECT_FALSE(sleeper_->pauses().empty());

    // The release must precede the join, which would otherwise last until the hold times out. Only
    // after the join may first_result be read, since the other thread writes it.
    go_on();
    first.join();
    ASSERT_TRUE(first_result) << first_result.error().message << console_.out() << console_.err();
    EXPECT_TRUE(read_file(app_ / "ostrax.bin") == program_);
    EXPECT_EQ(read_file(app_ / "web" / "viewer" / "index.html"), "<p>viewer</p>");
    // One line in the log means the script ran once, although three updates were started on the
    // folder.
    EXPECT_EQ(read_file(app_ / "calls.log"), "{\"run\":1}\n");
    ScopedAppDirPin pin(app_.path());
    EXPECT_EQ(locked_package_version("viewer").value(), std::optional<std::string>("1.0.0"));
    EXPECT_EQ(locked_package_version("ostrax").value(), std::optional<std::string>("2.0.0"));
}

// A startup update never holds the application's start up: a folder in use
// is skipped at once, with success and without the stamp.
TEST(StartupUpdateOfABusyFolder, IsSkippedAtOnceWithoutAStamp) {
    tt::ScratchDir app;
    write_file(app / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    // The lock is held by this process until the test ends, so the tool started below, a process
    // of its own, finds the folder busy throughout.
    auto other = FolderRunLock::acquire_in(app.path(), 0ms);
    ASSERT_TRUE(other);
    tt::ProcessOptions options;
    options.unset_env = {"TOVIK_APP_DIR"};
    const auto started = std::chrono::steady_clock::now();
    const auto run = tt::run_tovik({"update", "--startup", "--dir", app.path().string()}, options);
    // Even with the time to start a process included, the run took less than the wait for a busy
    // folder, so it cannot have waited that out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, folder_run_lock_wait);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "另一个 tovik 正在更新此目录，本次跳过\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(app / ".update_check"));
}

}  // namespace
}  // namespace tovik
