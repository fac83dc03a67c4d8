// The install wizard with the real installer against a store that stalls:
// closing the window abandons the install at its next wait, and the command
// ends as a close does.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/scripted_server.hpp"
#include "ui/install_window.hpp"
#include "ui/window_entries.hpp"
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
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_ > 0; });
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

std::string text_of_file(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class InstallWindowStore : public tovik::testing::EngineStoreTest {
protected:
    const PublishedPackage app_{"app", "ostrax", "1.0.0", {{"main.dat", "application"}}, ""};
};

// The stall in the manifest read and in the engine's first read: either way
// the close cancels the install, which ends well within the grace time (the
// process is never ended from outside) and leaves what it wrote so far.
TEST_F(InstallWindowStore, ClosingAbandonsTheInstallAtItsNextWait) {
    struct Case {
        const char* what;
        int answered;        // manifest reads the store answers before it stalls
        const char* log_end;  // the last line the install logged
    };
    const Case cases[] = {
        {"the manifest read stalls", 0, "获取应用配置: app/ostrax/tovik.json"},
        {"the engine's first read stalls", 1, "开始执行内置更新引擎（等价 tovik update --auto）"},
    };
    for (const auto& c : cases) {
        ScratchDir target;
        StallingStore store(manifest_text(app_), c.answered);
        ScopedEnv endpoint("TOVIK_S3_ENDPOINT", store.endpoint());
        std::vector<std::thread> workers;
        int process_ends = 0;
        InstallWindowOptions options;
        options.dir = target.path();
        options.install = window_app_install();
        options.start_worker = [&](std::function<void()> body) -> Result<void> {
            workers.emplace_back(std::move(body));
            return {};
        };
        options.close_grace = std::chrono::seconds(3);
        options.end_process = [&] { ++process_ends; };
        options.stop_companion = [](const fs::path&) {};
        bool held = false;
        options.on_shown = [&](QQuickWindow& window) {
            window.setProperty("page", 2);
            QMetaObject::invokeMethod(&window, "startInstall");
            held = store.wait_held();
            window.close();
        };
        auto ran = run_install_window(std::move(options));
        store.release();
        for (auto& worker : workers) worker.join();
        ASSERT_TRUE(held) << c.what;
        ASSERT_TRUE(ran) << c.what << ": " << ran.error().chain();
        EXPECT_EQ(process_ends, 0) << c.what;
        const std::string log = text_of_file(target / "install.log");
        EXPECT_TRUE(log.ends_with(std::string(c.log_end) + "\n")) << c.what << ":\n" << log;
        EXPECT_EQ(fs::exists(target / "tovik.json"), c.answered > 0) << c.what;
        EXPECT_FALSE(fs::exists(target / "main.dat")) << c.what;
    }
}

}  // namespace
}  // namespace tovik::ui
