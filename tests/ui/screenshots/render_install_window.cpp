// Renders the install wizard's pages into PNG files of the folder given as
// the first argument (scripts/screenshots runs it offscreen).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <iostream>

#include "../ui_test_support.hpp"
#include "window_capture.hpp"

#include "base/console.hpp"
#include "ui/install_window.hpp"

using tovik::testing::save_window_image;

namespace {

// The list of the drawn folder picker once it lists `rows` subfolders; null
// when it does not.
QObject* listing(QQuickWindow& window, int rows) {
    QObject* list = nullptr;
    const bool listed = tovik::testing::process_events_until([&] {
        QObject* picker = tovik::testing::drawn_folder_picker(window);
        list = picker == nullptr ? nullptr : picker->findChild<QObject*>(QStringLiteral("folderDialogListView"));
        return list != nullptr && list->property("count").toInt() == rows;
    });
    return listed ? list : nullptr;
}

// The folder picker on a fresh machine: the default install folder does not
// exist yet, so the picker opens in the nearest folder above it, a home
// folder with a desktop and documents; the user moves into the documents,
// and nothing there is marked.
bool save_fresh_machine_picker(tovik::ui::InstallWindowSession& session, const QDir& folder) {
    QTemporaryDir machine;
    const QDir home(machine.filePath(QStringLiteral("user")));
    if (!machine.isValid() || !home.mkpath(QStringLiteral("Desktop")) ||
        !home.mkpath(QStringLiteral("Documents/Letters")) || !home.mkpath(QStringLiteral("Documents/Projects"))) {
        std::cerr << "cannot prepare a home folder\n";
        return false;
    }
    QFile notes(home.filePath(QStringLiteral("Desktop/notes.txt")));
    if (!notes.open(QIODevice::WriteOnly) || notes.write("notes\n") < 0) return false;
    notes.close();
    QQuickWindow& window = session.window();
    window.setProperty("page", 1);
    window.setProperty("installDir", home.filePath(QStringLiteral("data/Programs/Ostrax")));
    session.on_browse_install_dir();
    if (listing(window, 2) == nullptr) {
        std::cerr << "the folder picker did not show the home folder\n";
        return false;
    }
    // The move a double click on "Documents" makes.
    tovik::testing::drawn_folder_picker(window)->setProperty(
        "currentFolder", QUrl::fromLocalFile(home.filePath(QStringLiteral("Documents"))));
    const bool moved = tovik::testing::process_events_until([&] {
        QQuickItem* first = tovik::testing::find_visual_item(*window.contentItem(),
                                                             QStringLiteral("folderDialogDelegate0"));
        return first != nullptr && first->property("fileName").toString() == QStringLiteral("Letters");
    });
    tovik::testing::settle();
    QObject* list = listing(window, 2);
    if (!moved || list == nullptr || list->property("currentIndex").toInt() != -1) {
        std::cerr << "the folder picker did not show the documents with nothing marked\n";
        return false;
    }
    return save_window_image(window, folder, "install-picker-fresh.png");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tovik_ui_install_screenshots <folder>\n";
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    tovik::ScopedConsoleCapture console;  // the opening line
    tovik::ui::InstallWindowOptions options;
    options.dir = std::filesystem::path("/home/user/.local/share/ostrax");
    options.install = [](const std::filesystem::path&, const tovik::InstallSink&,
                         const tovik::UpdateProgressFn&,
                         const tovik::CancellationToken&) -> tovik::Result<std::filesystem::path> {
        return tovik::fail("unused");
    };
    auto session = tovik::ui::InstallWindowSession::open(std::move(options));
    if (!session) {
        std::cerr << session.error().chain() << "\n";
        return 1;
    }
    if (!tovik::testing::speaks_chinese()) return 1;
    QQuickWindow& window = (*session)->window();
    window.show();
    bool ok = save_window_image(window, folder, "install-welcome.png");
    window.setProperty("page", 1);
    ok = save_window_image(window, folder, "install-location.png") && ok;
    window.setProperty("page", 2);
    window.setProperty("progress", 0.6f);
    window.setProperty("stepProgress", 0.5f);
    window.setProperty("statusText", QStringLiteral("更新核心包: ostrax-core"));
    ok = save_window_image(window, folder, "install-progress.png") && ok;
    window.setProperty("hasError", true);
    window.setProperty("statusText",
                       QStringLiteral("安装失败: 获取 app/ostrax/tovik.json 失败: 连接对象存储失败: connection refused"));
    ok = save_window_image(window, folder, "install-failed.png") && ok;
    // A failure of several packages, one in a long folder: it scrolls above
    // the button.
    QString long_failure = QStringLiteral("安装失败: 安装应用与依赖失败: 以下更新失败:");
    for (int i = 0; i < 6; ++i) {
        long_failure += QStringLiteral("\n  - web ostrax_web%1: 写入 /home/user/项目资料-%1/design-workspace-archive/"
                                       "web/ostrax_web 失败: Not a directory (os error 20)")
                            .arg(i);
    }
    window.setProperty("statusText", long_failure);
    ok = save_window_image(window, folder, "install-failed-long.png") && ok;
    window.setProperty("hasError", false);
    window.setProperty("progress", 1.0f);
    window.setProperty("statusText", QStringLiteral("安装完成"));
    window.setProperty("page", 3);
    ok = save_window_image(window, folder, "install-done.png") && ok;
    window.setProperty("noticeText", QStringLiteral("启动应用失败: 应用不存在: /home/user/.local/share/ostrax/ostrax.exe"));
    ok = save_window_image(window, folder, "install-launch-failed.png") && ok;
    // A folder far too long for its box, and the notice with it.
    QString long_dir = QStringLiteral("/home/user/");
    for (int i = 0; i < 12; ++i) long_dir += QStringLiteral("项目资料-%1/design-workspace-archive/").arg(i);
    long_dir += QStringLiteral("ostrax");
    window.setProperty("installDir", long_dir);
    window.setProperty("noticeText", QStringLiteral("启动应用失败: 应用不存在: ") + long_dir + QStringLiteral("/ostrax.exe"));
    ok = save_window_image(window, folder, "install-done-long-path.png") && ok;
    ok = save_fresh_machine_picker(**session, folder) && ok;
    return ok ? 0 : 1;
}
