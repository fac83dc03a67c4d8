// Renders the update window in its states into PNG files of the folder given
// as the first argument (scripts/screenshots runs it offscreen).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <iostream>

#include "../ui_test_support.hpp"
#include "window_capture.hpp"

#include "ui/update_window.hpp"

using tovik::testing::save_window_image;

namespace {

// The window with the status read to its end with the keyboard (a click on
// it, then Page Down): its last lines and its scroll bar at the bottom.
bool save_status_end_image(QQuickWindow& window, const QDir& folder, const char* name) {
    QQuickItem* status = tovik::testing::find_item(window, "statusText");
    if (status == nullptr || !tovik::testing::scroll_to_end(window, *status, tovik::testing::ScrollWay::keyboard)) {
        std::cerr << "the status did not scroll to its end\n";
        return false;
    }
    return save_window_image(window, folder, name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tovik_ui_screenshots <folder>\n";
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    // An application folder of its own, for the postponement the window writes.
    QTemporaryDir app_dir;
    QFile manifest(app_dir.filePath(QStringLiteral("tovik.json")));
    if (!app_dir.isValid() || !manifest.open(QIODevice::WriteOnly) ||
        manifest.write(R"({"name": "ostrax", "version": "1.0.0", "type": "app"})") < 0) {
        std::cerr << "cannot prepare an application folder\n";
        return 1;
    }
    manifest.close();
    tovik::ui::UpdateWindowOptions options;
    options.dir = app_dir.path().toStdString();
    options.engine = [](const std::filesystem::path&, const tovik::UpdateProgressFn&,
                        const tovik::CancellationToken&) -> tovik::Result<void> { return {}; };
    auto session = tovik::ui::UpdateWindowSession::open(std::move(options));
    if (!session) {
        std::cerr << session.error().chain() << "\n";
        return 1;
    }
    if (!tovik::testing::speaks_chinese()) return 1;
    QQuickWindow& window = (*session)->window();
    window.show();
    bool ok = save_window_image(window, folder, "update-ready.png");
    window.setProperty("updating", true);
    window.setProperty("progressPercent", 42.5);
    window.setProperty("statusText", QStringLiteral("更新核心包: ostrax-core"));
    ok = save_window_image(window, folder, "update-running.png") && ok;
    window.setProperty("updating", false);
    window.setProperty("statusText",
                       QStringLiteral("更新失败: 获取 app/ostrax/tovik.json 失败: 连接对象存储失败: connection refused"));
    ok = save_window_image(window, folder, "update-failed.png") && ok;
    window.setProperty("statusText", QStringLiteral("更新失败: 以下更新失败:\n  - core ostrax-core: 下载分片失败: large/"
                                                    "9f2c4e7a1b3d5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8"
                                                    "/00000: 读取超时"));
    ok = save_window_image(window, folder, "update-long-failure.png") && ok;
    // Two failures, one naming a folder of some 400 characters: far more than
    // the card holds.
    QString long_dir = QStringLiteral("/home/user/");
    while (long_dir.size() < 400) long_dir += QStringLiteral("项目资料/design-workspace-archive/");
    window.setProperty("statusText", QStringLiteral("更新失败: 以下更新失败:\n  - web ostrax_web: 写入 ") + long_dir +
                                         QStringLiteral("web/ostrax_web 失败: Not a directory (os error 20)\n"
                                                        "  - web ostrax_viewer: 下载失败: 读取超时"));
    ok = save_window_image(window, folder, "update-cut-failure.png") && ok;
    // Read to its end.
    ok = save_status_end_image(window, folder, "update-cut-failure-end.png") && ok;
    window.setProperty("updateDone", true);
    window.setProperty("progressPercent", 100.0);
    window.setProperty("statusText", QStringLiteral("更新完成，请重启应用"));
    ok = save_window_image(window, folder, "update-done.png") && ok;
    return ok ? 0 : 1;
}
