// Saving a rendered window as a PNG file, for the screenshot programs.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <iostream>

namespace tovik::testing {

inline void settle_rendering() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Writes the window as drawn now to `name` in `folder` and prints the path.
inline bool save_window_image(QQuickWindow& window, const QDir& folder, const char* name) {
    settle_rendering();
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (!window.grabWindow().save(path)) {
        std::cerr << "cannot write " << path.toStdString() << "\n";
        return false;
    }
    std::cout << path.toStdString() << "\n";
    return true;
}

}  // namespace tovik::testing
