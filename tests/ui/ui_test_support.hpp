// Helpers of the window tests: waiting while the event loop runs, finding the
// window's parts by name, reading drawn pixels.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <chrono>
#include <functional>

namespace tovik::testing {

// Processes events until `done` holds or the time is up; the final answer.
inline bool process_events_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

inline QQuickItem* find_item(QQuickWindow& window, const char* name) {
    return window.contentItem()->findChild<QQuickItem*>(QString::fromLatin1(name));
}

// The item's top-left corner in window coordinates.
inline QPointF window_position(QQuickItem& item) { return item.mapToScene(QPointF(0, 0)); }

inline QColor pixel_at(QQuickWindow& window, int x, int y) { return window.grabWindow().pixelColor(x, y); }

inline QString text_of(QQuickWindow& window) { return window.property("statusText").toString(); }

}  // namespace tovik::testing
