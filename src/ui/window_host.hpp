// Hosting a window on the calling thread: the application object, the QML
// engine and the window made from its description, then show, event loop,
// hide. Every failure is an error value; nothing here ends the process.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.hpp"

class QEventLoop;
class QGuiApplication;
class QQmlEngine;
class QQuickWindow;
class QTranslator;

namespace tovik::ui {

// The window descriptions, by their resource URL.
inline constexpr const char* update_window_url = "qrc:/qt/qml/Tovik/Ui/UpdateWindow.qml";
inline constexpr const char* install_window_url = "qrc:/qt/qml/Tovik/Ui/InstallWindow.qml";

// A window made from a QML description, with the application object and the
// engine it needs. The application object is made here when the process has
// none yet (after checking that a platform can be had) and goes with the host;
// Qt's own texts speak the system's language while the host lives.
class WindowHost {
public:
    static Result<std::unique_ptr<WindowHost>> create(const QString& url);
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    QQuickWindow& window() { return *window_; }

    // Shows the window, runs the event loop until the window is hidden or
    // closed or quit() is asked for, then hides it. A graphics failure of the
    // scene graph ends the loop and is the error.
    Result<void> run(const std::function<void(QQuickWindow&)>& on_shown = {});

    // Hides the window and ends the event loop (the title bar's close does the same).
    void close();

private:
    WindowHost() = default;

    std::unique_ptr<QGuiApplication> own_application_;
    std::unique_ptr<QTranslator> qt_translations_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    QEventLoop* loop_ = nullptr;  // while run() runs
};

}  // namespace tovik::ui
