// Closing either window while its run waits for the companion program's
// port: the run gives the start up at once (well within the grace a closed
// window gives its worker), ends the program it started and leaves the init
// jobs for the next run, which carries them out.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "package_setup/companion.hpp"
#include "package_setup/setup_fixture.hpp"
#include "support/fixture_programs.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/wait_for.hpp"
#include "ui/install_window.hpp"
#include "ui/update_window.hpp"
#include "ui/window_entries.hpp"
#include "update/engine_store_fixture.hpp"
#include "update/pending_init.hpp"

namespace tovik::ui {
namespace {

namespace fs = std::filesystem;
using tovik::testing::PublishedPackage;
using tovik::testing::read_file;
using tovik::testing::ScratchDir;

class WindowCompanionStart : public tovik::testing::EngineStoreTest {
protected:
    void SetUp() override {
        publish(viewer_);
        publish(app_);
    }

    // The library the init file calls, and a companion that never opens its port.
    static void prepare(const fs::path& folder) {
        tovik::testing::place_setup_library(folder, "fixture");
        tovik::testing::place_companion(folder, TOVIK_COMPANION_SILENT);
    }

    // A companion that answers at once, for the next run.
    void place_answering_companion(const fs::path& folder) const {
        tovik::testing::write_file(folder / "companion-port", std::to_string(port_));
        tovik::testing::place_companion(folder, TOVIK_COMPANION_LISTENS);
    }

    struct Closed {
        bool companion_started = false;
        Result<void> ran;
        int process_ends = 0;  // how often the process would have been ended from outside
    };

    // Readies `folder` and runs a window with `options` on it whose `start`
    // begins the run there, and closes it once the companion program has
    // been started.
    template <class Options, class RunWindow>
    Closed close_while_the_companion_starts(Options options, const fs::path& folder,
                                            std::function<void(QQuickWindow&)> start, RunWindow run_window) {
        prepare(folder);
        options.dir = folder;
        Closed closed;
        std::vector<std::thread> workers;
        options.start_worker = [&](std::function<void()> body) -> Result<void> {
            workers.emplace_back(std::move(body));
            return {};
        };
        options.close_grace = std::chrono::seconds(5);
        options.end_process = [&] { ++closed.process_ends; };
        options.stop_companion = [](const fs::path&) {};
        options.on_shown = [&](QQuickWindow& window) {
            start(window);
            closed.companion_started = tovik::testing::wait_until([&] { return fs::exists(folder / "start-args"); });
            window.close();
        };
        closed.ran = run_window(std::move(options));
        for (auto& worker : workers) worker.join();
        return closed;
    }

    // The window closed while the companion started, and its run gave the
    // start up within the grace time: the program it started has been ended
    // and recorded nowhere, and the job, not run, waits for the next run.
    void expect_left_for_the_next_run(const Closed& closed, const fs::path& folder) {
        ASSERT_TRUE(closed.companion_started);
        ASSERT_TRUE(closed.ran) << closed.ran.error().chain();
        EXPECT_EQ(closed.process_ends, 0);
        const std::string out = console_.out();
        const std::string stopped = "  kelmond.exe (PID: ";
        const auto at = out.find(stopped);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_TRUE(tovik::testing::process_gone(static_cast<std::uint32_t>(std::stoul(out.substr(at + stopped.size())))));
        EXPECT_EQ(out.find("超时"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(companion_pid_file(folder)));
        EXPECT_FALSE(fs::exists(folder / "calls.log"));
        const tovik::testing::ScopedCurrentDir inside(folder);
        auto pending = read_pending_init();
        ASSERT_TRUE(pending) << pending.error().chain();
        ASSERT_EQ(pending->web_jobs.size(), 1u);
        EXPECT_EQ(pending->web_jobs[0].name, viewer_.name);
    }

    // The next run carried the job out, and nothing waits any more.
    static void expect_the_job_done(const fs::path& folder) {
        EXPECT_EQ(read_file(folder / "calls.log"), "{\"v\":\"1.0.0\"}\n");
        EXPECT_FALSE(fs::exists(folder / pending_init_file_name));
        EXPECT_FALSE(fs::exists(companion_pid_file(folder)));
    }

    std::uint16_t port_ = tovik::testing::unused_loopback_port();
    // The wait for the port outlasts the grace of a closed window.
    ScopedCompanionSettings companion_{tovik::testing::quick_companion_settings(port_, std::chrono::seconds(20))};
    const PublishedPackage viewer_{
        "webs",
        unique("viewer"),
        "1.0.0",
        {{"index.html", "<p>viewer</p>"},
         {"setup.json", R"({"requests": [{"library": "fixture", "symbol": "log_call", "body": {"v": "1.0.0"}}]})"}},
        "\"init\": [\"setup.json\"]"};
    const std::string dependencies_ = "\"dependencies-web\": {\"" + viewer_.name + "\": \"\"}";
    const PublishedPackage app_{"app", "ostrax", "1.0.0", {{"main.dat", "application"}}, dependencies_};
};

TEST_F(WindowCompanionStart, ClosingTheWizardGivesTheStartUpAndTheNextInstallRunsTheJob) {
    ScratchDir desktop;
    tovik::testing::ScopedEnv desktop_dir("TOVIK_DESKTOP_DIR", desktop.path().string());
    ScratchDir target;
    tovik::testing::CompanionCleanup cleanup(target.path());
    InstallWindowOptions options;
    options.install = window_app_install();
    const Closed closed = close_while_the_companion_starts(
        std::move(options), target.path(),
        [](QQuickWindow& window) {
            window.setProperty("page", 2);
            QMetaObject::invokeMethod(&window, "startInstall");
        },
        [](InstallWindowOptions o) { return run_install_window(std::move(o)); });
    expect_left_for_the_next_run(closed, target.path());
    EXPECT_TRUE(fs::exists(target / ".tovik-installing"));

    place_answering_companion(target.path());
    auto again = window_app_install()(target.path(), {}, {}, CancellationToken::none());
    ASSERT_TRUE(again) << again.error().chain() << console_.out() << console_.err();
    expect_the_job_done(target.path());
    EXPECT_FALSE(fs::exists(target / ".tovik-installing"));
}

TEST_F(WindowCompanionStart, ClosingTheUpdateWindowGivesTheStartUpAndTheNextUpdateRunsTheJob) {
    std::ofstream(dir_ / "tovik.json") << "{\"name\": \"ostrax\", \"version\": \"1.0.0\", " << dependencies_ << "}";
    tovik::testing::CompanionCleanup cleanup(dir_.path());
    UpdateWindowOptions options;
    options.engine = window_update_engine();
    const Closed closed = close_while_the_companion_starts(
        std::move(options), dir_.path(),
        [](QQuickWindow& window) { QMetaObject::invokeMethod(&window, "startUpdate"); },
        [](UpdateWindowOptions o) { return run_update_window(std::move(o)); });
    expect_left_for_the_next_run(closed, dir_.path());

    place_answering_companion(dir_.path());
    auto again = window_update_engine()(dir_.path(), {}, CancellationToken::none());
    ASSERT_TRUE(again) << again.error().chain() << console_.out() << console_.err();
    expect_the_job_done(dir_.path());
}

}  // namespace
}  // namespace tovik::ui
