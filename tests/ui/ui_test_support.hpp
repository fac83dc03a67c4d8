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
#include <vector>

#include <ostream>

// Texts in test messages as UTF-8.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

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

// Lets queued work and deferred deletions (parts that went away) happen.
inline void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A part of the visual tree under `item` by its objectName (parts a repeater
// made have no object parent, only a visual one).
inline QQuickItem* find_visual_item(QQuickItem& item, const QString& name) {
    for (QQuickItem* child : item.childItems()) {
        if (child->objectName() == name) return child;
        if (QQuickItem* found = find_visual_item(*child, name)) return found;
    }
    return nullptr;
}

// A part of the window by its objectName; null when it does not exist now.
inline QQuickItem* find_item(QQuickWindow& window, const char* name) {
    const QString wanted = QString::fromLatin1(name);
    if (auto* found = window.findChild<QQuickItem*>(wanted)) return found;
    if (auto* found = window.contentItem()->findChild<QQuickItem*>(wanted)) return found;
    return find_visual_item(*window.contentItem(), wanted);
}

// The parts under `item` that are drawn: shown (their own and every parent's
// `visible`) and of some size. A loader counts only by what it loaded.
inline std::vector<QQuickItem*> shown_items(QQuickItem& item) {
    std::vector<QQuickItem*> shown;
    for (QQuickItem* child : item.childItems()) {
        if (!child->isVisible()) continue;
        if (child->width() > 0 && child->height() > 0 && !child->inherits("QQuickLoader")) shown.push_back(child);
        for (QQuickItem* below : shown_items(*child)) shown.push_back(below);
    }
    return shown;
}

// The item's top-left corner in window coordinates.
inline QPointF window_position(QQuickItem& item) { return item.mapToScene(QPointF(0, 0)); }

// Qt's own folder picker, drawn inside the window where the system has none
// of its own; null when there is none.
inline QObject* drawn_folder_picker(QQuickWindow& window) {
    for (QObject* child : window.findChildren<QObject*>()) {
        if (child->inherits("QQuickFolderDialogImpl")) return child;
    }
    return nullptr;
}

// The roles of the picker's two buttons in its button box.
enum class PickerButton { open = 0, cancel = 1 };

// The drawn picker's button of that role; null while there is none.
inline QQuickItem* folder_picker_button(QQuickWindow& window, PickerButton role) {
    QObject* picker = drawn_folder_picker(window);
    if (picker == nullptr) return nullptr;
    for (QObject* attached : picker->findChildren<QObject*>()) {
        if (!attached->inherits("QQuickDialogButtonBoxAttached")) continue;
        if (attached->property("buttonRole").toInt() != static_cast<int>(role)) continue;
        if (auto* button = qobject_cast<QQuickItem*>(attached->parent())) return button;
    }
    return nullptr;
}

// The tool tip that shows a bounded text whole; null when `item` has none.
inline QObject* tool_tip_of(QQuickItem& item) {
    for (QObject* child : item.children()) {
        if (child->inherits("QQuickPopup")) return child;
    }
    return nullptr;
}

inline QColor pixel_at(QQuickWindow& window, int x, int y) { return window.grabWindow().pixelColor(x, y); }

inline QString text_of(QQuickWindow& window) { return window.property("statusText").toString(); }

}  // namespace tovik::testing
