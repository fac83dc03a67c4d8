// The update window's whole road against the signature-checking test store:
// the start button runs the real update with live progress, and the window
// ends ready to restart the application. Both windows' runs wait for another
// run in their folder and give up with its message.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <fstream>

#include "ui/signal_relay.hpp"
#include "ui/update_window.hpp"
#include "ui/window_entries.hpp"
#include "ui_test_support.hpp"
#include "update/engine_store_fixture.hpp"
#include "update/folder_run_lock.hpp"

namespace tovik::ui {
namespace {

namespace fs = std::filesystem;
using tovik::testing::process_events_until;
using tovik::testing::PublishedPackage;
using tovik::testing::read_file;
using tovik::testing::text_of;

// Adds nothing to the store fixture; it only gives these tests a suite name of their own.
class UpdateWindowStore : public tovik::testing::EngineStoreTest {};

TEST_F(UpdateWindowStore, UpdatesWithLiveProgressAndOffersTheRestart) {
    const std::string app = unique("app");
    const PublishedPackage core{"core", unique("c1"), "1.0.0", {{"c1.dat", "core one"}}, ""};
    const PublishedPackage library{"system", unique("s1"), "1.0.0", {{"s1.dat", "library one"}}, ""};
    // Both ranges accept the published 1.0.0. The same text goes into the published application
    // and the local manifest, so the application's own update leaves the list of dependencies
    // unchanged.
    const std::string dependencies = "\"dependencies-core\": {\"" + core.name + "\": \"^1.0\"}, " +
                                     "\"dependencies-sys\": {\"" + library.name + "\": \"1\"}";
    publish(core);
    publish(library);
    publish({"app", app, "1.0.0", {{"main.dat", "application"}}, dependencies});
    // The temporary stream closes at the end of the statement, so the manifest is complete on disk
    // before the window opens.
    std::ofstream(dir_ / "tovik.json") << "{\"name\": \"" << app << "\", \"version\": \"1.0.0\", " << dependencies
                                       << "}";

    UpdateWindowOptions options;
    options.dir = dir_.path();
    options.engine = window_update_engine();
    std::vector<std::thread> workers;
    options.start_worker = [&](std::function<void()> body) -> Result<void> {
        // Threads are kept in the test, which has to join them before it can leave.
        workers.emplace_back(std::move(body));
        return {};
    };
    auto session = UpdateWindowSession::open(std::move(options));
    ASSERT_TRUE(session) << session.error().chain();
    QQuickWindow& window = (*session)->window();
    std::vector<std::pair<QString, double>> shown;
    relay_signal(window, SIGNAL(statusTextChanged()), [&] {
        shown.emplace_back(text_of(window), window.property("progressPercent").toDouble());
    });
    window.show();
    (*session)->on_start_update();
    // Kept in a variable and not asserted at once: a fatal assertion returns from the test, and
    // leaving with unjoined threads would terminate the process.
    const bool ended = process_events_until([&] { return !window.property("updating").toBool(); });
    for (auto& worker : workers) worker.join();
    ASSERT_TRUE(ended);

    // The two packages come 42.5 apart, at 52.5 and 95. The values pass through a float on their
    // way to the window; these ones are exact in it, so comparing with == holds.
    const std::vector<std::pair<QString, double>> expected = {
        {"准备更新...", 0},
        {"读取配置文件...", 0},
        {"检查应用自身更新...", 5},
        {QString::fromStdString("更新核心包: " + core.name), 52.5},
        {QString::fromStdString("更新系统库: " + library.name), 95},
        {"更新完成", 100},
        {"更新完成，请重启应用", 100},
    };
    EXPECT_EQ(shown, expected) << console_.out() << console_.err();
    EXPECT_TRUE(window.property("updateDone").toBool());
    EXPECT_EQ(read_file(dir_ / "c1.dat"), "core one");
    // System packages land in this subfolder, while core files and the application's own files go
    // to the folder itself.
    EXPECT_EQ(read_file(dir_ / "libary" / "s1.dat"), "library one");
    EXPECT_EQ(read_file(dir_ / "main.dat"), "application");
}

TEST_F(UpdateWindowStore, BothWindowsRunsGiveUpOnAFolderAnotherRunHolds) {
    tovik::testing::write_file(dir_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    // Held by this variable until the test ends. The wait of zero means the lock is either free
    // now or the acquire fails.
    auto other = FolderRunLock::acquire_in(dir_.path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(other);
    // The whole chain is compared, so neither run may add context of its own to the lock's
    // message.
    const std::string busy = "另一个 tovik 正在更新此目录（" + dir_.path().string() + "），请稍后重试";
    // Called directly without a window. The progress function is empty, and the run must give up
    // without needing it.
    auto updated = window_update_engine()(dir_.path(), {}, CancellationToken::none());
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().chain(), busy);
    auto installed = window_app_install()(dir_.path(), {}, {}, CancellationToken::none());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().chain(), busy);
    // The install gave up on the lock before it began its log in a folder that another run is
    // using.
    EXPECT_FALSE(fs::exists(dir_ / "install.log"));
    // Recorded pauses show that the runs waited for the lock before giving up, and did not fail on
    // the first try.
    EXPECT_FALSE(sleeper_->pauses().empty());
}

// Without an application the run takes no lock and ends where the engine's
// read of tovik.json would, after the engine's first report.
TEST_F(UpdateWindowStore, TheRunInAFolderWithoutAnApplicationEndsAsTheEnginesReadWould) {
    std::vector<std::pair<float, std::string>> reports;
    // The message arrives as a string_view, so it is copied into a string that stays valid after
    // the callback returns.
    auto updated = window_update_engine()(
        dir_.path(), [&](float percent, std::string_view message) { reports.emplace_back(percent, message); },
        CancellationToken::none());
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().chain(), "配置文件 tovik.json 不存在");
    EXPECT_EQ(reports, (std::vector<std::pair<float, std::string>>{{0.0f, "读取配置文件..."}}));
    // Each report is also printed, with one decimal; the failure itself is only returned, not
    // printed here.
    EXPECT_EQ(console_.out(), "初始化更新程序...\n进度: 0.0% - 读取配置文件...\n");
    // The check for the manifest comes before the lock, so a folder without an application is left
    // without a lock file.
    EXPECT_FALSE(fs::exists(dir_ / ".tovik-run.lock"));
}

}  // namespace
}  // namespace tovik::ui
