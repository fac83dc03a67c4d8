// The update window's controller against a scripted engine: progress and
// results posted from the worker, the directory rules, the postponement, the
// restart, and what happens when the window goes first.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "ui/signal_relay.hpp"
#include "ui/update_window.hpp"
#include "ui/window_entries.hpp"
#include "ui_test_support.hpp"
#include "update/update_check_stamps.hpp"

namespace tovik::ui {
namespace {

namespace fs = std::filesystem;
using tovik::testing::process_events_until;
using tovik::testing::ScratchDir;
using tovik::testing::text_of;
using tovik::testing::write_file;

// An engine run that reports, may wait for a release or for cancellation, and
// records where it ran.
struct ScriptedEngine {
    // Played in order at the start of each run, before the throw, the waits or the outcome are
    // looked at, so a run that fails still shows its progress first.
    std::vector<std::pair<float, std::string>> reports;
    // Returned only by a run that neither throws nor waits for cancellation. Left at its default,
    // it counts as success.
    Result<void> outcome;
    bool wait_for_release = false;
    bool wait_for_cancel = false;
    bool throws = false;

    // Guards what both threads touch: released, started, runs, app_dir and cwd. The script fields
    // above it are set by the test while no worker is running, so the run reads them without the
    // lock.
    std::mutex mutex;
    std::condition_variable cv;
    // Once set it stays set: a later run with wait_for_release passes straight through.
    bool released = false;
    bool started = false;
    int runs = 0;
    fs::path app_dir;
    fs::path cwd;

    // May be called more than once, and before the run reaches its wait, because the flag is kept
    // and not just signalled. TearDown relies on this when a test has already released the engine.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }

    // The returned function holds its own shared_ptr, so a worker that outlives the window still
    // has a valid engine to report from.
    static UpdateEngineRun run_of(const std::shared_ptr<ScriptedEngine>& self) {
        return [self](const fs::path& app_dir, const UpdateProgressFn& progress,
                      const CancellationToken& cancel) -> Result<void> {
            {
                // The lock covers only this block. It is dropped before the reports, so the
                // controller's progress callback never runs under the engine's mutex.
                std::lock_guard lock(self->mutex);
                ++self->runs;
                self->app_dir = app_dir;
                // Read inside the run, because the controller changes the directory only for the
                // run; afterwards the old one is back.
                self->cwd = fs::current_path();
                self->started = true;
                self->cv.notify_all();
            }
            // Percentages go out as written, even 120, -5 or NAN; keeping them in range is left to
            // the receiver.
            for (const auto& [percent, message] : self->reports) progress(percent, message);
            if (self->throws) throw std::runtime_error("engine broke");
            if (self->wait_for_cancel) {
                // The file marks a run in progress. It goes away only when the wait below has
                // ended, so a test that finds it gone knows that the worker got through its own
                // cleanup.
                write_file(app_dir / "run.pid", "4242");
                // The limit of five seconds keeps a test from hanging if the cancellation does not
                // arrive.
                cancel.wait_for(std::chrono::seconds(5));
                fs::remove(app_dir / "run.pid");
                return fail("已取消");
            }
            if (self->wait_for_release) {
                std::unique_lock lock(self->mutex);
                // The predicate covers a release that came before this wait, as well as a spurious
                // wake-up.
                self->cv.wait(lock, [&] { return self->released; });
            }
            return self->outcome;
        };
    }
};

// Each test takes options(), changes what it needs and passes them to open(). The engine, the
// launcher, the stop of the companion and the end of the process are replaced by recorders, so a
// test can check them and carry on.
class UpdateWindowController : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(app_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0", "type": "app"})");
        engine_ = std::make_shared<ScriptedEngine>();
    }

    void TearDown() override {
        // The order matters: a worker held by wait_for_release must be let go first, or the join
        // below would wait for ever. The session goes next, and the threads are joined last,
        // because destroying a joinable std::thread terminates the process.
        engine_->release();
        session_.reset();
        for (auto& worker : workers_) worker.join();
    }

    UpdateWindowOptions options() {
        UpdateWindowOptions o;
        o.dir = app_.path();
        o.engine = ScriptedEngine::run_of(engine_);
        // Workers are kept so that every test waits for its own before it ends.
        o.start_worker = [this](std::function<void()> body) -> Result<void> {
            // Success is returned as soon as the thread exists; the outcome of the update comes
            // back through the window, not through this result.
            workers_.emplace_back(std::move(body));
            return {};
        };
        o.launch = [this](const fs::path& program) -> Result<void> {
            // Recorded before the failure is decided, so a launch that fails still counts as
            // attempted.
            launched_.push_back(program);
            if (launch_fails_) return fail(format_launch_failure(program));
            return {};
        };
        // Only counted: really ending the process would take the whole test run with it.
        o.end_process = [this] { ++process_ends_; };
        o.stop_companion = [this](const fs::path& app_dir) { companions_stopped_.push_back(app_dir); };
        return o;
    }

    static std::string format_launch_failure(const fs::path& program) { return "应用不存在: " + program.string(); }

    // Opens the session and shows the window without an event loop of its own. Tests then drive
    // posted events with process_events_until. Loops that open several windows reset session_
    // after each one.
    void open(UpdateWindowOptions o) {
        auto opened = UpdateWindowSession::open(std::move(o));
        ASSERT_TRUE(opened) << opened.error().chain();
        session_ = std::move(*opened);
        window().show();
    }

    QQuickWindow& window() { return session_->window(); }

    // Safe to poll directly after on_start_update(), because that call sets updating before it
    // returns; a false value then means that the run has ended.
    bool finished() {
        return !window().property("updating").toBool();
    }

    ScratchDir app_;
    std::shared_ptr<ScriptedEngine> engine_;
    std::vector<std::thread> workers_;
    std::vector<fs::path> launched_;
    bool launch_fails_ = false;
    int process_ends_ = 0;
    std::vector<fs::path> companions_stopped_;
    // Declared last, so it is destroyed before the recorders above, which the option callbacks
    // reach through this fixture.
    std::unique_ptr<UpdateWindowSession> session_;
};

TEST_F(UpdateWindowController, ShowsReportsInOrderAndTheResultLast) {
    // Three of the values lie outside 0 to 100 on purpose: 120 must show as 100, and -5 and NAN as
    // 0.
    engine_->reports = {{0, "读取配置文件..."}, {5, "检查应用自身更新..."}, {120, "更新核心包: a"},
                        {-5, "更新系统库: b"},   {NAN, "更新模型: c"},          {100, "更新完成"}};
    open(options());
    std::vector<std::pair<QString, double>> shown;
    // The percent is read inside the signal of the text change, so a pair is right only if the
    // controller sets the percent before the text. Setting the text first would pair "检查应用自身更新..."
    // with 0 instead of 5.
    relay_signal(window(), SIGNAL(statusTextChanged()), [&] {
        shown.emplace_back(text_of(window()), window().property("progressPercent").toDouble());
    });
    session_->on_start_update();
    ASSERT_TRUE(process_events_until([&] { return window().property("updateDone").toBool(); }));
    // The first and last entries come from the controller and the six between them from the
    // engine. Comparing the whole list also catches a lost, repeated or reordered post.
    const std::vector<std::pair<QString, double>> expected = {
        {"准备更新...", 0},  {"读取配置文件...", 0}, {"检查应用自身更新...", 5}, {"更新核心包: a", 100},
        {"更新系统库: b", 0}, {"更新模型: c", 0},      {"更新完成", 100},         {"更新完成，请重启应用", 100},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(window().property("updating").toBool());
    EXPECT_EQ(engine_->runs, 1);
}

TEST_F(UpdateWindowController, ShowsAFailureAndStartsAfreshAfterIt) {
    engine_->reports = {{37, "更新核心包: a"}};
    // The chain prints the context first and the cause after it, joined by ": ", which gives the
    // text expected below.
    engine_->outcome = fail(Error("connection refused").context("获取 app/ostrax/tovik.json 失败"));
    open(options());
    session_->on_start_update();
    ASSERT_TRUE(process_events_until([&] { return finished(); }));
    EXPECT_EQ(text_of(window()), QStringLiteral("更新失败: 获取 app/ostrax/tovik.json 失败: connection refused"));
    // A failure leaves the bar where the last report put it. Only the next start sets it back to
    // 0.
    EXPECT_EQ(window().property("progressPercent").toDouble(), 37);
    EXPECT_FALSE(window().property("updateDone").toBool());

    // Holds the second run, so that the state right after the start can be read before a result
    // replaces it.
    engine_->wait_for_release = true;
    session_->on_start_update();
    EXPECT_EQ(text_of(window()), QStringLiteral("准备更新..."));
    EXPECT_EQ(window().property("progressPercent").toDouble(), 0);
    EXPECT_TRUE(window().property("updating").toBool());
    // A second start while the first runs starts nothing.
    session_->on_start_update();
    engine_->release();
    ASSERT_TRUE(process_events_until([&] { return finished(); }));
    // One failed run and one held run. The start made while the second was running adds nothing,
    // or this would be 3.
    EXPECT_EQ(engine_->runs, 2);
}

TEST_F(UpdateWindowController, ReportsADirectoryThatCannotBeEntered) {
    const fs::path before = fs::current_path();
    auto o = options();
    // The manifest is in app_ but this folder does not exist, so entering it fails with ENOENT.
    o.dir = app_ / "missing";
    // Opening already tries to write the postponement into the missing folder and prints that
    // failure, which is kept out of the test output here.
    ScopedConsoleCapture console;
    open(std::move(o));
    session_->on_start_update();
    ASSERT_TRUE(process_events_until([&] { return finished(); }));
    // The system's wording for ENOENT is taken from the same Error helper, so the test does not
    // depend on the platform's message text.
    EXPECT_EQ(text_of(window()),
              QString::fromStdString("切换目录失败: " + Error::from_errno(ENOENT).outermost()));
    // The directory is entered before the engine is called, so a failure there leaves the engine
    // untouched.
    EXPECT_EQ(engine_->runs, 0);
    EXPECT_FALSE(window().property("updateDone").toBool());
    EXPECT_EQ(fs::current_path(), before);
    // The start button is there and enabled again.
    QQuickItem* start = tovik::testing::find_item(window(), "startButton");
    ASSERT_NE(start, nullptr);
    QQuickItem* button = start->findChild<QQuickItem*>(QStringLiteral("primaryButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(UpdateWindowController, RunsTheEngineForItsOwnDirectoryOnly) {
    ScratchDir elsewhere;
    // Points at another folder to show that the window does not take its directory from this
    // variable.
    tovik::testing::ScopedEnv app_dir_env("TOVIK_APP_DIR", elsewhere.path().string());
    // Canonical, because current_path() inside the run reports the resolved path, which would
    // differ if the scratch folder were reached through a symlink.
    const fs::path app = fs::canonical(app_.path());
    struct Case {
        const char* what;
        bool give_dir;
    };
    for (const Case c : {Case{"--dir given as a relative path", true}, Case{"no --dir", false}}) {
        ScratchDir start;
        // With a directory given, the test stands in an unrelated folder, so the relative path has
        // to be resolved; without one it stands in the application folder, which is then the
        // default.
        tovik::testing::ScopedCurrentDir in(c.give_dir ? start.path() : app);
        auto o = options();
        if (c.give_dir) o.dir = fs::relative(app, fs::current_path());
        else o.dir.reset();
        open(std::move(o));
        // The run enters the application folder and must put this directory back when it ends. In
        // the first case the two differ, so a directory left unrestored would show.
        const fs::path before = fs::current_path();
        session_->on_start_update();
        ASSERT_TRUE(process_events_until([&] { return finished(); })) << c.what;
        EXPECT_EQ(engine_->app_dir, app) << c.what;
        EXPECT_EQ(engine_->cwd, app) << c.what;
        EXPECT_EQ(fs::current_path(), before) << c.what;
        // Closed while the folders of this round still exist; the next round opens a new window on
        // the same application.
        session_.reset();
    }
}

TEST_F(UpdateWindowController, PostponesTheNextStartupCheckByADay) {
    // With the clock fixed at 1'700'000'000, one day of 86'400 seconds gives the 1'700'086'400
    // expected below.
    ScopedClock fixed(std::make_shared<FixedClock>(std::chrono::system_clock::from_time_t(1'700'000'000)));
    ScopedConsoleCapture console;
    {
        auto o = options();
        // Without a directory the stamp goes to the manifest in the current one. The scope ends
        // right after open(), so the stamp must be written while opening, not later.
        o.dir.reset();
        tovik::testing::ScopedCurrentDir in(app_.path());
        open(std::move(o));
    }
    EXPECT_EQ(read_update_check_after(app_ / "tovik.json"), 1'700'086'400u);
    // Writing the stamp must keep the manifest's other keys.
    EXPECT_NE(tovik::testing::read_file(app_ / "tovik.json").find("\"name\": \"ostrax\""), std::string::npos);
    EXPECT_EQ(console.err(), "");
}

TEST_F(UpdateWindowController, OpensAllTheSameWhenThePostponementFails) {
    ScopedConsoleCapture console;
    auto o = options();
    o.dir = app_ / "missing";
    open(std::move(o));
    const std::string err = console.err();
    EXPECT_TRUE(err.starts_with("写入下次更新检测时间失败: ")) << err;
    // Exactly one line: the failure is reported once, and its text holds no line break of its own.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_TRUE(window().isVisible());
    // The failed postponement goes to the console only; the window still opens with its normal
    // first text.
    EXPECT_EQ(text_of(window()), QStringLiteral("点击按钮检查并安装更新"));
}

TEST_F(UpdateWindowController, RestartStartsTheApplicationByItsManifestName) {
    // ".exe" is added unless the name already ends in it, whatever its case: "App.EXE" stays as it
    // is, while "tool.exe.bak" ends in ".bak" and becomes "tool.exe.bak.exe".
    const std::pair<const char*, const char*> cases[] = {
        {"app", "app.exe"}, {"App.EXE", "App.EXE"}, {"tool.exe.bak", "tool.exe.bak.exe"}};
    for (const auto& [name, file] : cases) {
        write_file(app_ / "tovik.json",
                   std::string(R"({"name": ")") + name + R"(", "version": "1.0.0", "type": "app"})");
        launched_.clear();
        open(options());
        session_->on_restart_app();
        ASSERT_EQ(launched_.size(), 1u) << name;
        EXPECT_EQ(launched_[0], app_ / file);
        // After a successful launch the window hides itself, with no further event needed.
        EXPECT_FALSE(window().isVisible()) << name;
        session_.reset();
    }
}

TEST_F(UpdateWindowController, RestartThatCannotStartKeepsTheWindowWithTheReason) {
    struct Case {
        const char* what;
        std::string manifest;
        bool launch_fails;
        std::string status_prefix;
        bool launches;
    };
    // The last column says whether the launcher is reached. Only the first case gets that far; the
    // other three stop at the manifest or at the name, so no program path is handed on.
    const Case cases[] = {
        {"program missing", R"({"name": "app", "version": "1.0.0", "type": "app"})", true,
         "启动应用失败: 应用不存在: " + (app_ / "app.exe").string(), true},
        {"damaged manifest", R"({"name": "app", )", false, "启动应用失败: 解析 ", false},
        {"manifest without a version", R"({"name": "app", "type": "app"})", false, "启动应用失败: 解析 ", false},
        {"name leaving the directory", R"({"name": "../evil", "version": "1.0.0", "type": "app"})", false,
         "启动应用失败: 非法应用名: ../evil", false},
    };
    ScopedConsoleCapture console;  // the postponement fails on the damaged manifests
    for (const auto& c : cases) {
        write_file(app_ / "tovik.json", c.manifest);
        launched_.clear();
        launch_fails_ = c.launch_fails;
        open(options());
        session_->on_restart_app();
        // Compared by prefix, because the parse failures go on with a path and details that this
        // test does not fix.
        EXPECT_TRUE(text_of(window()).toStdString().starts_with(c.status_prefix)) << c.what << ": "
                                                                                 << text_of(window()).toStdString();
        EXPECT_EQ(!launched_.empty(), c.launches) << c.what;
        // The window must stay, since it is the only place where the user can read why the restart
        // failed.
        EXPECT_TRUE(window().isVisible()) << c.what;
        session_.reset();
    }
}

TEST_F(UpdateWindowController, RestartEndsTheWindowRunAndStartsTheProgram) {
    write_file(app_ / "tovik.json", R"({"name": "app", "version": "1.0.0", "type": "app"})");
    // A shell script under the program's name. It writes its working directory to a relative path,
    // so the file lands in the application folder only if the launcher starts the program there.
    write_file(app_ / "app.exe", "#!/bin/sh\npwd > started\n");
    // The launcher executes the file directly, so it needs the execute permission.
    fs::permissions(app_ / "app.exe", fs::perms::owner_all);
    auto o = options();
    o.launch = nullptr;  // the real launcher
    // Runs once the window is up inside run_update_window. It puts the window into its finished
    // state and raises the restart signal as the button would; the run returns when the restart
    // has closed the window.
    o.on_shown = [](QQuickWindow& window) {
        window.setProperty("updateDone", true);
        QMetaObject::invokeMethod(&window, "restartApp");
    };
    auto ran = run_update_window(std::move(o));
    ASSERT_TRUE(ran) << ran.error().chain();
    // The program is a separate process, so its file appears some time later. Waiting for content
    // and not for existence matters, because the shell creates the file before pwd writes to it.
    ASSERT_TRUE(process_events_until([&] { return tovik::testing::read_file(app_ / "started") != ""; }));
    EXPECT_EQ(tovik::testing::read_file(app_ / "started"), fs::canonical(app_.path()).string() + "\n");
}

TEST_F(UpdateWindowController, ShowsAWorkerThatCannotStartAsAFailedUpdate) {
    auto o = options();
    // EAGAIN is what thread creation reports when the system has no room for another. The body is
    // dropped, so no worker ever posts a result.
    o.start_worker = [](std::function<void()>) -> Result<void> { return fail(Error::from_errno(EAGAIN)); };
    open(std::move(o));
    session_->on_start_update();
    // Read without processing events: the failure is set within on_start_update() itself.
    EXPECT_EQ(text_of(window()),
              QString::fromStdString("更新失败: 创建更新线程失败: " + Error::from_errno(EAGAIN).chain()));
    EXPECT_FALSE(window().property("updating").toBool());
}

TEST_F(UpdateWindowController, ShowsAnEngineThatThrowsAsAFailedUpdate) {
    // An exception leaving a thread's function would terminate the process, so the worker has to
    // catch it and post a failure. The shown text is a fixed one, without the exception's own
    // message.
    engine_->throws = true;
    open(options());
    session_->on_start_update();
    ASSERT_TRUE(process_events_until([&] { return finished(); }));
    EXPECT_EQ(text_of(window()), QStringLiteral("更新失败: 更新线程异常退出"));
}

TEST_F(UpdateWindowController, PostsAfterTheWindowIsGoneDoNothing) {
    engine_->reports = {{50, "更新核心包: a"}};
    engine_->wait_for_release = true;
    auto o = options();
    // Far shorter than the worker lives: it waits for release(), not for cancellation, so it is
    // sure to outlast this time.
    o.close_grace = std::chrono::milliseconds(20);
    open(std::move(o));
    session_->on_start_update();
    {
        std::unique_lock lock(engine_->mutex);
        // Without this wait the session could close before the worker runs, and there would be no
        // busy engine to leave behind.
        engine_->cv.wait(lock, [&] { return engine_->started; });
    }
    // Closing waits for the grace time and then gives up on the worker. Since the end of the
    // process is only counted here, the test goes on into a state where the worker lives and the
    // window does not.
    session_.reset();
    // The worker outlived the grace time: its companion is stopped, then the process ends.
    EXPECT_EQ(process_ends_, 1);
    EXPECT_EQ(companions_stopped_, std::vector<fs::path>{fs::canonical(app_.path())});
    engine_->release();
    for (auto& worker : workers_) worker.join();
    // Emptied because TearDown joins whatever is left, and a thread can be joined only once.
    workers_.clear();
    // The condition is never true, so events run for the full 100 ms. This delivers whatever the
    // worker posted, which must not touch the destroyed window.
    process_events_until([] { return false; }, std::chrono::milliseconds(100));
}

TEST_F(UpdateWindowController, ClosingDuringAnUpdateStopsTheWorkerFirst) {
    engine_->wait_for_cancel = true;
    auto o = options();
    // The update starts through the window's own signal. The close follows 200 ms later, which
    // leaves the worker time to reach its wait for cancellation.
    o.on_shown = [](QQuickWindow& window) {
        QMetaObject::invokeMethod(&window, "startUpdate");
        QTimer::singleShot(200, &window, [&window] { window.close(); });
    };
    auto ran = run_update_window(std::move(o));
    ASSERT_TRUE(ran) << ran.error().chain();
    EXPECT_EQ(engine_->runs, 1);
    // The engine removes this file after its wait, so its absence shows that the run returned only
    // after the worker had finished.
    EXPECT_FALSE(fs::exists(app_ / "run.pid"));
    // The worker ended within the default grace time, so neither the companion nor the process had
    // to be stopped.
    EXPECT_EQ(process_ends_, 0);
    EXPECT_TRUE(companions_stopped_.empty());
}

}  // namespace
}  // namespace tovik::ui

namespace tovik::ui {
namespace {

// The window's own engine: a run for a folder without a manifest fails, and the
// failure is the window's text.
TEST_F(UpdateWindowController, RunsTheUpdateEngineForItsFolder) {
    // SetUp wrote this manifest; removing it makes the real engine fail early.
    fs::remove(app_ / "tovik.json");
    ScopedConsoleCapture console;
    auto o = options();
    // Replaces the scripted engine, so the failure below travels the whole way from the real run
    // to the window's text.
    o.engine = window_update_engine();
    open(std::move(o));
    session_->on_start_update();
    ASSERT_TRUE(process_events_until([&] { return finished(); }));
    EXPECT_TRUE(text_of(window()).startsWith(QStringLiteral("更新失败: "))) << text_of(window()).toStdString();
    EXPECT_FALSE(window().property("updateDone").toBool());
}

}  // namespace
}  // namespace tovik::ui
