// Renders the install wizard's pages into PNG files of the folder given as
// the first argument (scripts/screenshots runs it offscreen).
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <iostream>

#include "window_capture.hpp"

#include "base/console.hpp"
#include "ui/install_window.hpp"

using tovik::testing::save_window_image;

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
    return ok ? 0 : 1;
}
