// The install wizard with the real installer against a store that stalls:
// closing the window abandons the install at its next wait, the command ends
// as a close does, and running the install again finishes it.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/scripted_server.hpp"
#include "support/subprocess.hpp"
#include "support/wait_for.hpp"
#include "ui/install_window.hpp"
#include "ui/window_entries.hpp"
#include "ui_test_support.hpp"
#include "update/engine_store_fixture.hpp"

namespace tovik::ui {
namespace {

namespace fs = std::filesystem;
using tovik::testing::PublishedPackage;
using tovik::testing::ScopedEnv;
using tovik::testing::ScratchDir;

// Answers the first `answered` reads of the wizard's application manifest
// with `manifest` and holds every other request until released (then fails
// it), counting the requests it holds.
class StallingStore {
public:
    StallingStore(std::string manifest, int answered) {
        server_.server().Get(".*", [this, manifest, answered](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            if (req.path.ends_with("/app/ostrax/tovik.json") && served_ < answered) {
                ++served_;
                res.set_content(manifest, "application/json");
                return;
            }
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            res.status = 503;
        });
        server_.start();
    }
    ~StallingStore() {
        release();
        server_.stop();
    }

    std::string endpoint() const { return server_.endpoint(); }

    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, tovik::testing::test_time_limit, [this] { return held_ > 0; });
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    tovik::testing::ScriptedServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int served_ = 0;
    int held_ = 0;
    bool released_ = false;
};

class InstallWindowStore : public tovik::testing::EngineStoreTest {
protected:
    // Opens the wizard with the real installer on `folder`, starts the
    // install against a store that answers `answered` manifest reads and then
    // stalls, and closes the window once the install waits there. Answers
    // whether the install reached the stall, the run's outcome and how often
    // the process would have been ended from outside.
    struct ClosedRun {
        bool held = false;
        Result<void> ran;
        int process_ends = 0;
    };
    ClosedRun close_while_stalled(const fs::path& folder, int answered) {
        StallingStore store(manifest_text(app_), answered);
        ScopedEnv endpoint("TOVIK_S3_ENDPOINT", store.endpoint());
        ClosedRun run;
        std::vector<std::thread> workers;
        InstallWindowOptions options;
        options.dir = folder;
        options.install = window_app_install();
        options.start_worker = [&](std::function<void()> body) -> Result<void> {
            workers.emplace_back(std::move(body));
            return {};
        };
        options.close_grace = std::chrono::seconds(3);
        options.end_process = [&] { ++run.process_ends; };
        options.stop_companion = [](const fs::path&) {};
        options.on_shown = [&](QQuickWindow& window) {
            window.setProperty("page", 2);
            QMetaObject::invokeMethod(&window, "startInstall");
            run.held = store.wait_held();
            window.close();
        };
        run.ran = run_install_window(std::move(options));
        store.release();
        for (auto& worker : workers) worker.join();
        return run;
    }

    // The wizard's install run again on `folder` against the store, to its end.
    bool install_again_in_the_window(const fs::path& folder) {
        std::vector<std::thread> workers;
        InstallWindowOptions options;
        options.dir = folder;
        options.install = window_app_install();
        options.start_worker = [&](std::function<void()> body) -> Result<void> {
            workers.emplace_back(std::move(body));
            return {};
        };
        auto session = InstallWindowSession::open(std::move(options));
        if (!session) return false;
        QQuickWindow& window = (*session)->window();
        window.show();
        window.setProperty("page", 2);
        (*session)->on_start_install();
        const bool ended = tovik::testing::process_events_until(
            [&] { return window.property("page").toInt() == 3 || window.property("hasError").toBool(); });
        for (auto& worker : workers) worker.join();
        return ended && window.property("page").toInt() == 3;
    }

    const PublishedPackage app_{"app", "ostrax", "1.0.0", {{"main.dat", "application"}}, ""};
};

// The stall in the manifest read and in the engine's first read: either way
// the close cancels the install, which ends well within the grace time (the
// process is never ended from outside) and leaves what it wrote so far. The
// same install run again, from the command line or from the wizard, then
// finishes in that folder.
TEST_F(InstallWindowStore, ClosingAbandonsTheInstallAndTheNextRunFinishesIt) {
    publish(app_);
    tovik::testing::ScratchDir desktop;
    ScopedEnv desktop_dir("TOVIK_DESKTOP_DIR", desktop.path().string());
    enum class Again { command, window };
    struct Case {
        const char* what;
        int answered;         // manifest reads the store answers before it stalls
        const char* log_end;  // the last line the abandoned install logged
        Again again;
    };
    const Case cases[] = {
        {"the manifest read stalls", 0, "获取应用配置: app/ostrax/tovik.json", Again::command},
        {"the manifest read stalls, the wizard again", 0, "获取应用配置: app/ostrax/tovik.json", Again::window},
        {"the engine's first read stalls", 1, "开始执行内置更新引擎（等价 tovik update --auto）", Again::command},
        {"the engine's first read stalls, the wizard again", 1, "开始执行内置更新引擎（等价 tovik update --auto）",
         Again::window},
    };
    for (const auto& c : cases) {
        ScratchDir target;
        const ClosedRun closed = close_while_stalled(target.path(), c.answered);
        ASSERT_TRUE(closed.held) << c.what;
        ASSERT_TRUE(closed.ran) << c.what << ": " << closed.ran.error().chain();
        EXPECT_EQ(closed.process_ends, 0) << c.what;
        const std::string log = tovik::testing::read_file(target / "install.log");
        EXPECT_TRUE(log.ends_with(std::string(c.log_end) + "\n")) << c.what << ":\n" << log;
        EXPECT_EQ(fs::exists(target / "tovik.json"), c.answered > 0) << c.what;
        EXPECT_EQ(fs::exists(target / ".tovik-installing"), c.answered > 0) << c.what;
        EXPECT_FALSE(fs::exists(target / "main.dat")) << c.what;

        if (c.again == Again::command) {
            const auto again = tovik::testing::run_tovik({"install", "app", "ostrax", "--dir", target.path().string()});
            EXPECT_EQ(again.exit_code, 0) << c.what << ": " << again.err;
            EXPECT_NE(again.out.find("已安装应用: ostrax -> "), std::string::npos) << c.what << ": " << again.out;
        } else {
            EXPECT_TRUE(install_again_in_the_window(target.path())) << c.what;
        }
        EXPECT_EQ(tovik::testing::read_file(target / "main.dat"), "application") << c.what;
        EXPECT_FALSE(fs::exists(target / ".tovik-installing")) << c.what;
        const std::string finished = tovik::testing::read_file(target / "install.log");
        EXPECT_NE(finished.find("安装完成，应用路径: "), std::string::npos) << c.what << ":\n" << finished;
    }
}

}  // namespace
}  // namespace tovik::ui
