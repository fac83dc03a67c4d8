// The install wizard's controller against a scripted install and a fake
// folder picker: the opening line, the folder, starts with and without a
// folder, progress and results posted from the worker, the launch, and what
// happens when the window goes first.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtTest/QTest>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/console.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "ui/install_window.hpp"
#include "ui/signal_relay.hpp"
#include "ui_test_support.hpp"

namespace tovik::ui {
namespace {

namespace fs = std::filesystem;
using tovik::testing::find_item;
using tovik::testing::process_events_until;
using tovik::testing::ScratchDir;
using tovik::testing::settle;
using tovik::testing::text_of;
using tovik::testing::ScopedEnv;

// An install that reports, may fail, may wait for a release or for
// cancellation, and records what it was given.
struct ScriptedInstall {
    std::vector<std::tuple<std::string, float, float>> steps;  // message, overall, step
    std::vector<std::pair<float, std::string>> engine_reports;
    std::optional<std::string> failure;
    std::optional<fs::path> program;  // none: "ostrax.exe" in the folder
    bool wait_for_release = false;
    bool wait_for_cancel = false;

    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    bool started = false;
    std::vector<fs::path> dirs;
    std::optional<std::string> app_dir_env;

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }

    void wait_started() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return started; });
    }

    static InstallAppRun run_of(const std::shared_ptr<ScriptedInstall>& self) {
        return [self](const fs::path& dir, const InstallSink& report, const UpdateProgressFn& engine_progress,
                      const CancellationToken& cancel) -> Result<fs::path> {
            {
                std::lock_guard lock(self->mutex);
                self->dirs.push_back(dir);
                if (const char* env = std::getenv("TOVIK_APP_DIR")) self->app_dir_env = env;
                self->started = true;
                self->cv.notify_all();
            }
            for (const auto& [message, overall, step] : self->steps) report(InstallProgress{message, overall, step});
            for (const auto& [percent, message] : self->engine_reports) engine_progress(percent, message);
            if (self->wait_for_cancel) {
                cancel.wait_for(std::chrono::seconds(5));
                return fail("已取消");
            }
            if (self->wait_for_release) {
                std::unique_lock lock(self->mutex);
                self->cv.wait(lock, [&] { return self->released; });
            }
            if (self->failure) return fail(*self->failure);
            return self->program.value_or(dir / "ostrax.exe");
        };
    }
};

class InstallWindowController : public ::testing::Test {
protected:
    void SetUp() override { install_ = std::make_shared<ScriptedInstall>(); }

    void TearDown() override {
        install_->release();
        session_.reset();
        for (auto& worker : workers_) worker.join();
    }

    InstallWindowOptions options() {
        InstallWindowOptions o;
        o.dir = folder_.path();
        o.install = ScriptedInstall::run_of(install_);
        o.default_dir = [] { return fs::path("/home/someone/AppData/Local/Ostrax"); };
        // Workers are kept so that every test waits for its own before it ends.
        o.start_worker = [this](std::function<void()> body) -> Result<void> {
            workers_.emplace_back(std::move(body));
            return {};
        };
        o.launch_program = [this](const fs::path& program) -> Result<void> {
            launched_.push_back(program);
            if (launch_fails_) return fail("应用不存在: " + program.string());
            return {};
        };
        o.pick_folder = [this](QQuickWindow&, const std::optional<fs::path>& start, FolderChosen chosen) {
            picker_starts_.push_back(start);
            chosen(picked_);
        };
        o.end_process = [this] { ++process_ends_; };
        o.stop_companion = [this](const fs::path& app_dir) { companions_stopped_.push_back(app_dir); };
        return o;
    }

    void open(InstallWindowOptions o) {
        auto opened = InstallWindowSession::open(std::move(o));
        ASSERT_TRUE(opened) << opened.error().chain();
        session_ = std::move(*opened);
        window().show();
    }

    QQuickWindow& window() { return session_->window(); }

    // The location page's "开始安装" as the window raises it: page 2 first.
    void start() {
        window().setProperty("page", 2);
        QMetaObject::invokeMethod(&window(), "startInstall");
    }

    bool ended() {
        return window().property("page").toInt() == 3 || window().property("hasError").toBool();
    }

    QString notice() { return window().property("noticeText").toString(); }

    ScopedConsoleCapture console_;
    ScratchDir folder_;
    std::shared_ptr<ScriptedInstall> install_;
    std::vector<std::thread> workers_;
    std::vector<fs::path> launched_;
    bool launch_fails_ = false;
    std::optional<fs::path> picked_;
    std::vector<std::optional<fs::path>> picker_starts_;
    int process_ends_ = 0;
    std::vector<fs::path> companions_stopped_;
    std::unique_ptr<InstallWindowSession> session_;
};

TEST_F(InstallWindowController, WritesTheLaunchFlagAndFillsInTheFolder) {
    struct Case {
        std::optional<fs::path> dir;
        bool launch;
        const char* shown;
        const char* line;
    };
    const Case cases[] = {
        {std::nullopt, false, "/home/someone/AppData/Local/Ostrax", "[gui-debug] launch flag = false\n"},
        {fs::path("relative/dir "), true, "relative/dir ", "[gui-debug] launch flag = true\n"},
        {fs::path("/opt/x\xff"), false, "/opt/x\xef\xbf\xbd", "[gui-debug] launch flag = false\n"},
    };
    for (const auto& c : cases) {
        console_.clear();
        auto o = options();
        o.dir = c.dir;
        o.launch = c.launch;
        open(std::move(o));
        EXPECT_EQ(window().property("installDir").toString(), QString::fromUtf8(c.shown));
        EXPECT_EQ(console_.err(), c.line);
        EXPECT_EQ(console_.out(), "");
        EXPECT_EQ(window().property("page").toInt(), 0);
        session_.reset();
    }
}

TEST_F(InstallWindowController, RefusesABlankFolderWithoutAWorker) {
    for (const char* blank : {"", "   ", "\t\u3000 "}) {
        open(options());
        window().setProperty("installDir", QString::fromUtf8(blank));
        window().setProperty("noticeText", QStringLiteral("kept"));
        start();
        EXPECT_TRUE(window().property("hasError").toBool()) << blank;
        EXPECT_EQ(text_of(window()), QStringLiteral("请先选择安装目录"));
        EXPECT_EQ(window().property("page").toInt(), 2);
        EXPECT_EQ(notice(), QStringLiteral("kept"));
        EXPECT_TRUE(workers_.empty());
        session_.reset();
    }
}

TEST_F(InstallWindowController, InstallsIntoTheTrimmedFolderAndShowsEachReport) {
    install_->steps = {{"准备安装...", 0.0f, 0.0f}, {"获取应用配置...", 0.1f, 0.0f}, {"正在安装应用与依赖...", 0.2f, 0.0f}};
    // The engine's percent p fills the overall bar from 0.2 to 1, the step from 0 to 1.
    install_->engine_reports = {{50, "更新核心包: a"}, {150, "更新系统库: b"}, {-10, "更新模型: c"}, {NAN, ""}};
    ScopedEnv app_dir("TOVIK_APP_DIR", std::nullopt);
    open(options());
    window().setProperty("installDir", QString::fromStdString("  " + folder_.path().string() + "\u3000"));
    window().setProperty("noticeText", QStringLiteral("old"));
    std::vector<std::tuple<QString, double, double>> shown;
    relay_signal(window(), SIGNAL(statusTextChanged()), [&] {
        shown.emplace_back(text_of(window()), window().property("progress").toDouble(),
                           window().property("stepProgress").toDouble());
    });
    start();
    EXPECT_EQ(notice(), QString());
    ASSERT_TRUE(process_events_until([&] { return ended(); }));
    const std::vector<std::tuple<QString, double, double>> expected = {
        {"准备安装...", 0, 0},
        {"获取应用配置...", double(0.1f), 0},
        {"正在安装应用与依赖...", double(0.2f), 0},
        {"更新核心包: a", double(0.6f), 0.5},
        {"更新系统库: b", 1, 1},
        {"更新模型: c", double(0.2f), 0},
        {"", double(0.2f), 0},
        {"安装完成", 1, 1},
    };
    // "准备安装..." is written by the start itself; the installer's own
    // report of it changes nothing.
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(window().property("page").toInt(), 3);
    EXPECT_FALSE(window().property("hasError").toBool());
    EXPECT_EQ(install_->dirs, std::vector<fs::path>{folder_.path()});
    EXPECT_FALSE(install_->app_dir_env.has_value());
    EXPECT_TRUE(launched_.empty());
    // The field keeps its blanks.
    EXPECT_TRUE(window().property("installDir").toString().startsWith(QStringLiteral("  ")));
}

// A failure, "返回修改目录", a second start: the second install runs and the
// launch button knows only the program of an install that succeeded.
TEST_F(InstallWindowController, RetriesAfterAFailureFromTheLocationPage) {
    install_->failure = "目标目录已存在其他应用的 tovik.json";
    install_->engine_reports = {{50, "更新核心包: a"}};
    open(options());
    start();
    ASSERT_TRUE(process_events_until([&] { return ended(); }));
    EXPECT_TRUE(window().property("hasError").toBool());
    EXPECT_EQ(text_of(window()), QStringLiteral("安装失败: 目标目录已存在其他应用的 tovik.json"));
    EXPECT_EQ(window().property("page").toInt(), 2);
    EXPECT_FLOAT_EQ(window().property("progress").toFloat(), 0.6f);  // kept
    session_->on_install_launch_app();
    EXPECT_EQ(notice(), QStringLiteral("尚未完成安装，无法启动应用"));

    QQuickItem* back = find_item(window(), "backButtonFace");
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier,
                      back->mapToScene(QPointF(56, 20)).toPoint());
    settle();
    EXPECT_EQ(window().property("page").toInt(), 1);
    EXPECT_FALSE(window().property("hasError").toBool());

    install_->failure.reset();
    start();
    EXPECT_EQ(notice(), QString());  // a new start clears it
    ASSERT_TRUE(process_events_until([&] { return ended(); }));
    EXPECT_EQ(window().property("page").toInt(), 3);
    EXPECT_EQ(install_->dirs.size(), 2u);
    session_->on_install_launch_app();
    EXPECT_EQ(launched_, std::vector<fs::path>{fs::weakly_canonical(folder_ / "ostrax.exe")});
    EXPECT_FALSE(window().isVisible());
}

TEST_F(InstallWindowController, LaunchesAtOnceWithTheLaunchFlag) {
    for (bool fails : {false, true}) {
        launch_fails_ = fails;
        launched_.clear();
        auto o = options();
        o.launch = true;
        open(std::move(o));
        start();
        ASSERT_TRUE(process_events_until([&] { return ended(); }));
        const fs::path program = fs::weakly_canonical(folder_ / "ostrax.exe");
        EXPECT_EQ(launched_, std::vector<fs::path>{program});
        EXPECT_EQ(window().property("page").toInt(), 3);
        EXPECT_EQ(window().isVisible(), fails);
        EXPECT_EQ(notice(), fails ? QString::fromStdString("启动应用失败: 应用不存在: " + program.string()) : QString());
        if (fails) {
            // A second click tries again; the notice is replaced, not cleared.
            session_->on_install_launch_app();
            EXPECT_EQ(launched_.size(), 2u);
            EXPECT_TRUE(window().isVisible());
        }
        session_.reset();
    }
}

TEST_F(InstallWindowController, StartsOneInstallHoweverOftenStartIsRaised) {
    install_->wait_for_release = true;
    open(options());
    start();
    start();
    install_->wait_started();
    start();
    EXPECT_EQ(workers_.size(), 1u);
    install_->release();
    ASSERT_TRUE(process_events_until([&] { return ended(); }));
    EXPECT_EQ(install_->dirs.size(), 1u);
}

TEST_F(InstallWindowController, RefusesAProgramOutsideTheFolder) {
    install_->program = fs::path("/usr/bin/env");
    open(options());
    start();
    ASSERT_TRUE(process_events_until([&] { return ended(); }));
    EXPECT_TRUE(window().property("hasError").toBool());
    EXPECT_EQ(text_of(window()), QStringLiteral("安装失败: 安装的程序不在安装目录中: /usr/bin/env"));
    session_->on_install_launch_app();
    EXPECT_TRUE(launched_.empty());
}

TEST_F(InstallWindowController, BrowsesForTheFieldsFolderAndKeepsTheTextOnCancel) {
    open(options());
    const QString given = QStringLiteral("/no/such/folder");
    window().setProperty("installDir", given);
    session_->on_browse_install_dir();  // cancelled
    settle();
    EXPECT_EQ(window().property("installDir").toString(), given);

    window().setProperty("installDir", QString::fromStdString(folder_.path().string()));
    picked_ = folder_ / "chosen";
    session_->on_browse_install_dir();
    settle();
    EXPECT_EQ(window().property("installDir").toString(), QString::fromStdString((folder_ / "chosen").string()));
    const std::vector<std::optional<fs::path>> starts = {fs::path("/no/such/folder"), folder_.path()};
    EXPECT_EQ(picker_starts_, starts);

    // The field and the button reach the same handler.
    window().setProperty("page", 1);
    settle();
    QQuickItem* field = find_item(window(), "directoryBox");
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, field->mapToScene(QPointF(300, 20)).toPoint());
    settle();
    EXPECT_EQ(picker_starts_.size(), 3u);
}

TEST_F(InstallWindowController, CloseEndsTheWindowRun) {
    auto o = options();
    o.on_shown = [](QQuickWindow& window) {
        QTimer::singleShot(0, &window, [&window] { QMetaObject::invokeMethod(&window, "closeWindow"); });
    };
    auto ran = run_install_window(std::move(o));
    ASSERT_TRUE(ran) << ran.error().chain();
    EXPECT_EQ(console_.err(), "[gui-debug] launch flag = false\n");
}

TEST_F(InstallWindowController, ShowsAWorkerThatCannotStartAsAFailedInstall) {
    auto o = options();
    o.start_worker = [](std::function<void()>) -> Result<void> { return fail(Error::from_errno(EAGAIN)); };
    open(std::move(o));
    start();
    EXPECT_TRUE(window().property("hasError").toBool());
    EXPECT_EQ(text_of(window()),
              QString::fromStdString("安装失败: 创建安装线程失败: " + Error::from_errno(EAGAIN).chain()));
    // Nothing is running: a new start is tried again.
    start();
    EXPECT_EQ(text_of(window()),
              QString::fromStdString("安装失败: 创建安装线程失败: " + Error::from_errno(EAGAIN).chain()));
}

TEST_F(InstallWindowController, PostsAfterTheWindowIsGoneDoNothing) {
    install_->engine_reports = {{50, "更新核心包: a"}};
    install_->wait_for_release = true;
    auto o = options();
    o.close_grace = std::chrono::milliseconds(20);
    open(std::move(o));
    start();
    install_->wait_started();
    session_.reset();
    // The install outlived the grace time: its companion is stopped, then the process ends.
    EXPECT_EQ(process_ends_, 1);
    EXPECT_EQ(companions_stopped_, std::vector<fs::path>{folder_.path()});
    install_->release();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    process_events_until([] { return false; }, std::chrono::milliseconds(100));
}

TEST_F(InstallWindowController, ClosingDuringAnInstallCancelsItFirst) {
    install_->wait_for_cancel = true;
    auto o = options();
    o.on_shown = [](QQuickWindow& window) {
        window.setProperty("page", 2);
        QMetaObject::invokeMethod(&window, "startInstall");
        QTimer::singleShot(200, &window, [&window] { window.close(); });
    };
    auto ran = run_install_window(std::move(o));
    ASSERT_TRUE(ran) << ran.error().chain();
    EXPECT_EQ(install_->dirs.size(), 1u);
    EXPECT_EQ(process_ends_, 0);
    EXPECT_TRUE(companions_stopped_.empty());
}

// The window's own folder picker, opened offscreen over the wizard and cancelled.
TEST_F(InstallWindowController, TheWindowsFolderPickerOpensOverItAndCancels) {
    auto o = options();
    o.pick_folder = open_window_folder_picker;
    open(std::move(o));
    QObject* dialog = window().findChild<QObject*>(QStringLiteral("folderPicker"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("parentWindow").value<QWindow*>(), &window());
    EXPECT_EQ(dialog->property("modality").toInt(), Qt::WindowModal);
    const QString before = window().property("installDir").toString();
    session_->on_browse_install_dir();
    ASSERT_TRUE(process_events_until([&] { return dialog->property("visible").toBool(); }));
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QString::fromStdString(folder_.path().string())));
    QMetaObject::invokeMethod(dialog, "reject");
    ASSERT_TRUE(process_events_until([&] { return !dialog->property("visible").toBool(); }));
    settle();
    EXPECT_EQ(window().property("installDir").toString(), before);
}

// The window's own folder picker, drawn offscreen over the wizard and used
// with the pointer.
class InstallWindowFolderPickerUse : public InstallWindowController {
protected:
    void SetUp() override {
        InstallWindowController::SetUp();
        auto o = options();
        o.pick_folder = open_window_folder_picker;
        open(std::move(o));
        ASSERT_TRUE(process_events_until([&] { return window().isExposed(); }));
    }

    static QString local(const fs::path& folder) {
        return QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString();
    }

    // Writes `field` into the field and opens the picker; true once it shows.
    bool browse(const fs::path& field) {
        window().setProperty("installDir", QString::fromStdString(field.string()));
        session_->on_browse_install_dir();
        return process_events_until([&] {
            QQuickItem* open_button = button(tovik::testing::PickerButton::open);
            return open_button != nullptr && open_button->isVisible();
        });
    }

    QQuickItem* button(tovik::testing::PickerButton role) { return tovik::testing::folder_picker_button(window(), role); }

    void click(QQuickItem& part) {
        QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier,
                          part.mapToScene(QPointF(part.width() / 2, part.height() / 2)).toPoint());
        settle();
    }

    // The list of the folder shown, once it lists `rows` subfolders.
    QObject* listing(int rows) {
        QObject* list = nullptr;
        const bool listed = process_events_until([&] {
            list = tovik::testing::drawn_folder_picker(window())->findChild<QObject*>(QStringLiteral("folderDialogListView"));
            return list != nullptr && list->property("count").toInt() == rows;
        });
        return listed ? list : nullptr;
    }

    // The subfolder row `index` of the list, once it is drawn.
    QQuickItem* row(int index) {
        QQuickItem* found = nullptr;
        const bool drawn = process_events_until([&] {
            found = tovik::testing::find_visual_item(*window().contentItem(),
                                                     QStringLiteral("folderDialogDelegate%1").arg(index));
            return found != nullptr && found->isVisible();
        });
        return drawn ? found : nullptr;
    }

    // The subfolder row of the folder shown that lists `name`, once it is drawn.
    QQuickItem* row_named(const QString& name) {
        QQuickItem* found = nullptr;
        const bool drawn = process_events_until([&] {
            for (int index = 0; found == nullptr; ++index) {
                QQuickItem* at = tovik::testing::find_visual_item(*window().contentItem(),
                                                                  QStringLiteral("folderDialogDelegate%1").arg(index));
                if (at == nullptr) break;
                if (at->isVisible() && at->property("fileName").toString() == name) found = at;
            }
            return found != nullptr;
        });
        return drawn ? found : nullptr;
    }

    // The picker's path bar: a button for each folder of the path shown and
    // the button that goes one folder up.
    QQuickItem* path_bar() {
        for (QObject* child : tovik::testing::drawn_folder_picker(window())->findChildren<QObject*>()) {
            if (child->inherits("QQuickFolderBreadcrumbBar")) return qobject_cast<QQuickItem*>(child);
        }
        return nullptr;
    }
    QQuickItem* up_button() {
        QQuickItem* bar = path_bar();
        return bar == nullptr ? nullptr : bar->property("upButton").value<QQuickItem*>();
    }
    QQuickItem* path_bar_button(const QString& name) {
        QQuickItem* bar = path_bar();
        if (bar == nullptr) return nullptr;
        for (QQuickItem* part : tovik::testing::shown_items(*bar)) {
            if (part->property("folderName").toString() == name) return part;
        }
        return nullptr;
    }

    // Ctrl+L, the path typed over the folder the field shows, and one Enter.
    void type_path(const fs::path& path) {
        QTest::keyClick(&window(), Qt::Key_L, Qt::ControlModifier);
        settle();
        for (const char letter : path.string()) QTest::keyClick(&window(), letter);
        QTest::keyClick(&window(), Qt::Key_Return);
    }

    QString shown_folder() {
        return tovik::testing::drawn_folder_picker(window())->property("currentFolder").toUrl().toString();
    }
    fs::path install_dir() { return fs::path(window().property("installDir").toString().toStdString()); }
};

// The picker opens in the folder the field names, and that folder is the one
// "Open" takes unless another is clicked, also when it is empty or has
// subfolders; after a subfolder was picked, the next opening starts in that
// subfolder.
TEST_F(InstallWindowFolderPickerUse, StartsInTheFolderItselfAndTakesIt) {
    using tovik::testing::PickerButton;
    fs::create_directories(folder_ / "empty");
    fs::create_directories(folder_ / "parent" / "child");

    for (const fs::path& folder : {folder_ / "empty", folder_ / "parent"}) {
        ASSERT_TRUE(browse(folder)) << folder;
        EXPECT_EQ(shown_folder(), local(folder)) << folder;
        QQuickItem* open_button = button(PickerButton::open);
        EXPECT_TRUE(open_button->isEnabled()) << folder;
        click(*open_button);
        EXPECT_EQ(install_dir(), folder);
    }

    // A subfolder clicked in the list is the one taken; the picker then
    // reopens in it, not in its parent.
    ASSERT_TRUE(browse(folder_ / "parent"));
    QQuickItem* child = row(0);
    ASSERT_NE(child, nullptr);
    click(*child);
    click(*button(PickerButton::open));
    EXPECT_EQ(install_dir(), folder_ / "parent" / "child");
    ASSERT_TRUE(browse(folder_ / "parent" / "child"));
    EXPECT_EQ(shown_folder(), local(folder_ / "parent" / "child"));
    click(*button(PickerButton::cancel));
    EXPECT_EQ(install_dir(), folder_ / "parent" / "child");
}

// On a fresh machine the field names a folder not made yet: the picker opens
// in the nearest folder above it that exists, with none of the folders there
// marked, and "Open" without a click keeps the field's folder; a folder
// clicked there is the one taken.
TEST_F(InstallWindowFolderPickerUse, OpensAboveAFolderNotMadeYetAndKeepsIt) {
    using tovik::testing::PickerButton;
    fs::create_directories(folder_ / "Desktop");
    fs::create_directories(folder_ / "Documents");
    tovik::testing::write_file(folder_ / "Desktop" / "notes.txt", "notes\n");
    const struct {
        const char* what;
        fs::path field;
        fs::path above;  // where the picker opens
        int rows;        // the subfolders it lists there
    } cases[] = {
        {"one level missing", folder_ / "Ostrax", folder_.path(), 2},
        {"several levels missing", folder_ / "data" / "Programs" / "Ostrax", folder_.path(), 2},
        {"a file in the way", folder_ / "Desktop" / "notes.txt" / "Ostrax", folder_ / "Desktop", 0},
        {"relative to the current folder", fs::path("data") / ".." / "Ostrax", folder_.path(), 2},
    };
    const tovik::testing::ScopedCurrentDir here(folder_.path());
    for (const auto& c : cases) {
        ASSERT_TRUE(browse(c.field)) << c.what;
        EXPECT_EQ(shown_folder(), local(c.above)) << c.what;
        QObject* list = listing(c.rows);
        ASSERT_NE(list, nullptr) << c.what;
        EXPECT_EQ(list->property("currentIndex").toInt(), -1) << c.what;
        QQuickItem* open_button = button(PickerButton::open);
        EXPECT_TRUE(open_button->isEnabled()) << c.what;
        click(*open_button);
        EXPECT_EQ(install_dir(), c.field) << c.what;
        EXPECT_FALSE(fs::exists(c.field)) << c.what;
    }

    ASSERT_TRUE(browse(folder_ / "Ostrax"));
    ASSERT_NE(listing(2), nullptr);
    QQuickItem* desktop = row(0);
    ASSERT_NE(desktop, nullptr);
    click(*desktop);
    click(*button(PickerButton::open));
    EXPECT_EQ(install_dir(), folder_ / "Desktop");
}

// Once the user moves inside the picker (into a folder, one folder up, along
// the path bar, a folder typed there after Ctrl+L and one Enter), nothing in
// the folder reached is marked and "Open" takes that folder, also one without
// subfolders, and also the folder the picker opened in when the user comes
// back to it (not the field's folder not made yet); a subfolder clicked after
// the move is the one taken. A file typed there moves the picker to the
// file's folder, which "Open" takes: never the file. A path typed there is
// taken as the picker shows it, absolute and cleaned as text: `Far/../Target`
// is the `Target` beside the link `Far`, not the one beside the folder the
// link leads to, and a relative path is made absolute from the current
// folder; a link typed or opened stays a link in the folder taken, and a
// closing separator is dropped.
TEST_F(InstallWindowFolderPickerUse, AfterAMoveTakesTheFolderShownUnlessAnotherIsClicked) {
    using tovik::testing::PickerButton;
    fs::create_directories(folder_ / "Desktop" / "sub1");
    fs::create_directories(folder_ / "Desktop" / "sub2");
    fs::create_directories(folder_ / "Documents");
    tovik::testing::write_file(folder_ / "Documents" / "notes.txt", "notes\n");
    const fs::path h1 = folder_ / "Desktop" / "sub1" / "h1";
    const fs::path other = folder_ / "Desktop" / "sub1" / "other";
    fs::create_directories(h1 / "Target");
    fs::create_directories(other / "inner");
    fs::create_directories(other / "Target");
    fs::create_directory_symlink(other / "inner", h1 / "Far");
    const tovik::testing::ScopedCurrentDir here(folder_.path());
    enum class Move { into, up, path_bar, typed, typed_relative };
    struct Step {
        Move move;
        const char* name;  // the folder double-clicked, or the path typed inside the top folder
    };
    const QString top = QString::fromStdString(folder_.path().filename().string());
    const struct {
        const char* what;
        fs::path field;
        std::vector<Step> moves;
        fs::path shown;       // where the moves end
        int rows;             // the subfolders listed there
        const char* clicked;  // a subfolder clicked there, if any
        fs::path taken;
    } cases[] = {
        {"into a folder", folder_ / "Ostrax", {{Move::into, "Desktop"}}, folder_ / "Desktop", 2, nullptr,
         folder_ / "Desktop"},
        {"into a folder without subfolders", folder_ / "Ostrax", {{Move::into, "Documents"}}, folder_ / "Documents",
         0, nullptr, folder_ / "Documents"},
        {"one folder up", folder_ / "Desktop" / "sub1", {{Move::up, nullptr}}, folder_ / "Desktop", 2, nullptr,
         folder_ / "Desktop"},
        {"along the path bar", folder_ / "Desktop" / "sub1", {{Move::path_bar, nullptr}}, folder_.path(), 2,
         nullptr, folder_.path()},
        {"back to the folder it opened in", folder_ / "Ostrax", {{Move::into, "Desktop"}, {Move::up, nullptr}},
         folder_.path(), 2, nullptr, folder_.path()},
        {"a subfolder clicked after the move", folder_ / "Ostrax", {{Move::into, "Desktop"}}, folder_ / "Desktop",
         2, "sub2", folder_ / "Desktop" / "sub2"},
        {"a folder typed in the path bar", folder_ / "Ostrax", {{Move::typed, "Desktop"}}, folder_ / "Desktop", 2,
         nullptr, folder_ / "Desktop"},
        {"a file typed in the path bar", folder_ / "Ostrax", {{Move::typed, "Documents/notes.txt"}},
         folder_ / "Documents", 0, nullptr, folder_ / "Documents"},
        {"a link and .. typed in the path bar", folder_ / "Ostrax",
         {{Move::typed, "Desktop/sub1/h1/Far/../Target"}}, h1 / "Target", 0, nullptr, h1 / "Target"},
        {"a relative path typed in the path bar", folder_ / "Ostrax",
         {{Move::typed_relative, "Desktop/sub1/h1/Target"}}, h1 / "Target", 0, nullptr, h1 / "Target"},
        {"a link typed in the path bar", folder_ / "Ostrax", {{Move::typed, "Desktop/sub1/h1/Far"}}, h1 / "Far", 0,
         nullptr, h1 / "Far"},
        {"into a link", h1 / "Ostrax", {{Move::into, "Far"}}, h1 / "Far", 0, nullptr, h1 / "Far"},
        {"a folder typed with a closing separator", folder_ / "Ostrax", {{Move::typed, "Desktop/"}},
         folder_ / "Desktop", 2, nullptr, folder_ / "Desktop"},
        {"a folder typed with closing separators", folder_ / "Ostrax", {{Move::typed, "Desktop/sub1//"}},
         folder_ / "Desktop" / "sub1", 2, nullptr, folder_ / "Desktop" / "sub1"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(browse(c.field)) << c.what;
        for (const Step& step : c.moves) {
            const QString before = shown_folder();
            ASSERT_TRUE(process_events_until([&] { return path_bar() != nullptr; })) << c.what;
            if (step.move == Move::typed || step.move == Move::typed_relative) {
                type_path(step.move == Move::typed ? folder_ / step.name : fs::path(step.name));
                ASSERT_TRUE(process_events_until([&] { return shown_folder() != before; })) << c.what;
                settle();
                continue;
            }
            QQuickItem* part = step.move == Move::into ? row_named(QString::fromLatin1(step.name))
                               : step.move == Move::up ? up_button()
                                                       : path_bar_button(top);
            ASSERT_NE(part, nullptr) << c.what;
            const QPoint centre = part->mapToScene(QPointF(part->width() / 2, part->height() / 2)).toPoint();
            if (step.move == Move::into) {
                QTest::mouseDClick(&window(), Qt::LeftButton, Qt::NoModifier, centre);
            } else {
                QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, centre);
            }
            ASSERT_TRUE(process_events_until([&] { return shown_folder() != before; })) << c.what;
        }
        EXPECT_EQ(shown_folder(), local(c.shown)) << c.what;
        QObject* list = listing(c.rows);
        ASSERT_NE(list, nullptr) << c.what;
        settle();
        EXPECT_EQ(list->property("currentIndex").toInt(), -1) << c.what;
        if (c.clicked != nullptr) {
            QQuickItem* subfolder = row_named(QString::fromLatin1(c.clicked));
            ASSERT_NE(subfolder, nullptr) << c.what;
            click(*subfolder);
        }
        QQuickItem* open_button = button(PickerButton::open);
        EXPECT_TRUE(open_button->isEnabled()) << c.what;
        click(*open_button);
        EXPECT_EQ(install_dir(), c.taken) << c.what;
    }
}

// The picker adjusts Qt's own drawn picker through parts Qt does not
// publish: the dialog's class and its folder, its list by name, its path
// bar's class and field. Should a Qt release rename them, the adjustments
// would stop without a word; this test says so.
TEST_F(InstallWindowFolderPickerUse, QtsDrawnPickerStillHasThePartsItAdjusts) {
    ASSERT_TRUE(browse(folder_.path()));
    QObject* drawn = tovik::testing::drawn_folder_picker(window());
    ASSERT_NE(drawn, nullptr) << "no QQuickFolderDialogImpl";
    EXPECT_NE(drawn->metaObject()->indexOfProperty("currentFolder"), -1);
    EXPECT_NE(drawn->metaObject()->indexOfSignal("currentFolderChanged(QUrl)"), -1);
    EXPECT_NE(drawn->findChild<QQuickItem*>(QStringLiteral("folderDialogListView")), nullptr);
    QQuickItem* bar = path_bar();
    ASSERT_NE(bar, nullptr) << "no QQuickFolderBreadcrumbBar";
    auto* field = bar->property("textField").value<QQuickItem*>();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->inherits("QQuickTextField"));
}

// A field that names no folder (`install --gui --dir ""`): the picker opens
// in the current folder, not in one it kept from an earlier opening, with
// none of its subfolders marked, and "Open" without a click takes the folder
// shown, never its first subfolder.
TEST_F(InstallWindowFolderPickerUse, WithAnEmptyFieldOpensInTheCurrentFolderAndTakesIt) {
    using tovik::testing::PickerButton;
    fs::create_directories(folder_ / "Aaa");
    fs::create_directories(folder_ / "Bbb");
    const tovik::testing::ScopedCurrentDir here(folder_.path());
    ASSERT_TRUE(browse(fs::path()));
    EXPECT_EQ(shown_folder(), local(folder_.path()));
    QObject* list = listing(2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("currentIndex").toInt(), -1);
    click(*button(PickerButton::open));
    EXPECT_EQ(install_dir(), folder_.path());
}

// Qt's own texts follow the system's locale: under zh_CN the picker's
// buttons read in Chinese, as the rest of the window does.
TEST(InstallWindowFolderPicker, SpeaksTheLanguageOfTheSystemsLocale) {
    ScratchDir folder;
    struct Case {
        const char* lang;
        const char* buttons;
    };
    const Case cases[] = {{"zh_CN.UTF-8", "打开\n取消\n"}, {"C", "Open\nCancel\n"}};
    for (const auto& c : cases) {
        tovik::testing::ProcessOptions run;
        run.set_env = {{"LANG", c.lang}, {"QT_QPA_PLATFORM", "offscreen"}, {"QT_QUICK_BACKEND", "software"}};
        run.unset_env = {"LC_ALL", "LC_MESSAGES", "LANGUAGE"};
        const auto shown = tovik::testing::run_process(TOVIK_UI_PICKER_CHILD, {folder.path().string()}, run);
        EXPECT_EQ(shown.exit_code, 0) << c.lang << ": " << shown.err;
        EXPECT_EQ(shown.out, c.buttons) << c.lang;
    }
}

}  // namespace
}  // namespace tovik::ui
