/*
 * Builds a QML window in stages that each depend on the one before: application object, graphics
 * check, translations, engine, component, native window. A failure at any stage returns an error,
 * and the half-built host releases what it already holds. run() then drives a local event loop
 * that ends when the window is hidden or the scene graph fails, and close() reaches that loop
 * through `loop_`.
 */
#include "ui/window_host.hpp"

#include <QEventLoop>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTranslator>
#include <cstdlib>
#include <string>

#include "ui/display_probe.hpp"
#include "ui/qt_translations.hpp"

namespace tovik::ui {

namespace {

// The application object's arguments must outlive it.
int application_argc = 1;
char application_name[] = "tovik";
char* application_argv[] = {application_name, nullptr};

// A null pointer is a success here: the process already has an application object, and the host
// must not own it.
Result<std::unique_ptr<QGuiApplication>> make_application_if_missing() {
    if (QGuiApplication::instance() != nullptr) return std::unique_ptr<QGuiApplication>();
    // Probed first because QGuiApplication aborts the process when it can load no platform plugin,
    // which would leave no error to return.
    if (auto usable = probe_window_platform(); !usable) return fail(std::move(usable.error()));
    auto app = std::make_unique<QGuiApplication>(application_argc, application_argv);
    // The windows end their own event loops; the application never quits by itself.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return app;
}

std::string qml_errors_text(const QQmlComponent& component) {
    std::string text;
    for (const auto& error : component.errors()) {
        if (!text.empty()) text += "; ";
        text += error.toString().toStdString();
    }
    return text;
}

// The scene graph draws with OpenGL unless the software renderer was chosen;
// without a context it would fail only once shown, so look now.
Result<void> check_graphics() {
    // QMLSCENE_DEVICE counts only when QT_QUICK_BACKEND is unset or empty.
    const QByteArray chosen =
        qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ? qgetenv("QMLSCENE_DEVICE") : qgetenv("QT_QUICK_BACKEND");
    if (QQuickWindow::graphicsApi() == QSGRendererInterface::Software ||
        QQuickWindow::sceneGraphBackend() == QStringLiteral("software") || chosen == "software") {
        return {};
    }
    const QByteArray backend = qgetenv("QSG_RHI_BACKEND");
    // With another backend named, such as `vulkan`, an OpenGL context proves nothing, so the check
    // is skipped; an unset variable still leads to the test below.
    if (!backend.isEmpty() && backend != "opengl" && backend != "gl") return {};
    QOpenGLContext context;
    if (!context.create()) {
        return fail("no OpenGL context can be created (QT_QUICK_BACKEND=software draws without one)");
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<WindowHost>> WindowHost::create(const QString& url) {
    std::unique_ptr<WindowHost> host(new WindowHost());
    auto app = make_application_if_missing();
    if (!app) return fail(std::move(app.error()));
    host->own_application_ = std::move(*app);
    if (auto graphics = check_graphics(); !graphics) return fail(std::move(graphics.error()));
    host->qt_translations_ = install_qt_translations();

    host->engine_ = std::make_unique<QQmlEngine>();
    host->engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(host->engine_.get(), QUrl(url), QQmlComponent::PreferSynchronous);
    if (component.isError()) return fail(qml_errors_text(component));
    QObject* made = component.create();
    if (made == nullptr) return fail(qml_errors_text(component));
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (window == nullptr) {
        delete made;
        return fail("the window description does not make a window");
    }
    // Keeps the QML engine's garbage collector from deleting a window that `window_` owns.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    host->window_.reset(window);
    // Makes the native window without showing it, so that a failure surfaces here and not in
    // run().
    host->window_->create();
    if (host->window_->handle() == nullptr) return fail("the native window cannot be created");
    return host;
}

WindowHost::~WindowHost() {
    // The window goes before the engine that made it, and the application object goes last because
    // the others depend on it.
    window_.reset();
    engine_.reset();
    qt_translations_.reset();
    own_application_.reset();
}

Result<void> WindowHost::run(const std::function<void(QQuickWindow&)>& on_shown) {
    QEventLoop loop;
    std::optional<QString> graphics_error;
    // The error may come from the render thread; queuing it to `loop` runs the handler on this
    // thread. Using `loop` as the context also ends the connection before the captured locals are
    // gone.
    QObject::connect(
        window_.get(), &QQuickWindow::sceneGraphError, &loop,
        [&](QQuickWindow::SceneGraphError, const QString& message) {
            graphics_error = message;
            loop.quit();
        },
        Qt::QueuedConnection);
    QObject::connect(window_.get(), &QWindow::visibleChanged, &loop, [&](bool visible) {
        if (!visible) loop.quit();
    });
    loop_ = &loop;
    window_->show();
    if (on_shown) on_shown(*window_);
    // A quit() before exec() is not remembered, so a window already hidden by on_shown must skip
    // the loop, or it would wait with nothing left to end it.
    if (window_->isVisible() && !graphics_error) loop.exec();
    loop_ = nullptr;
    window_->hide();
    if (graphics_error) return fail(graphics_error->toStdString());
    return {};
}

void WindowHost::close() {
    window_->hide();
    // Outside run() there is no loop, and closing only hides the window.
    if (loop_ != nullptr) loop_->quit();
}

}  // namespace tovik::ui
