// Saving a rendered window as a PNG file, for the screenshot programs.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLocale>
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

// The screenshots show the windows as a user of the zh_CN locale sees them,
// Qt's own texts (the folder picker's buttons) included. False, with the
// reason, when the system's locale is another or Qt's translations for it
// did not load with the window (they would read "Open" / "Cancel").
inline bool speaks_chinese() {
    if (QLocale::system().name() != QStringLiteral("zh_CN")) {
        std::cerr << "the screenshots are rendered under the zh_CN locale, not "
                  << QLocale::system().name().toStdString() << " (LC_ALL=zh_CN.UTF-8)\n";
        return false;
    }
    if (QCoreApplication::translate("QPlatformTheme", "Open") != QStringLiteral("打开")) {
        std::cerr << "Qt's own zh_CN translation did not load (qt6-translations-l10n)\n";
        return false;
    }
    return true;
}

}  // namespace tovik::testing
