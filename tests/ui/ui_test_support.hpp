// Helpers of the window tests: waiting while the event loop runs, finding the
// window's parts by name, reading drawn pixels.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <ostream>

// Texts in test messages as UTF-8.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tovik::testing {

// Processes events until `done` holds or the time is up (by default the
// test's own time limit, CTest's 300 s: a loaded machine may be slow); the
// final answer.
inline bool process_events_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit = std::chrono::seconds(300)) {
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

// The item's rectangle in window coordinates, cut to every part above it
// that clips (the lines of a text that scrolls show only inside it).
inline QRectF drawn_rect(QQuickItem& item) {
    QRectF rect(window_position(item), item.size());
    for (QQuickItem* above = item.parentItem(); above != nullptr; above = above->parentItem()) {
        if (above->clip()) rect &= QRectF(window_position(*above), above->size());
    }
    return rect;
}

// The parts of a bounded text (ui/BoundedText.qml): the part that scrolls,
// its scroll bar and the lines of the whole text.
struct BoundedParts {
    QQuickItem* scroller = nullptr;
    QQuickItem* scroll_bar = nullptr;
    QQuickItem* lines = nullptr;
};
inline BoundedParts bounded_parts(QQuickItem& text) {
    return {text.findChild<QQuickItem*>(QStringLiteral("boundedScroller")),
            text.findChild<QQuickItem*>(QStringLiteral("boundedScrollBar")),
            text.findChild<QQuickItem*>(QStringLiteral("boundedLines"))};
}

// Whether the first or the last line of a bounded text shows.
inline bool shows_first_line(QQuickItem& text) {
    return bounded_parts(text).scroller->property("contentY").toDouble() < 0.5;
}
inline bool shows_last_line(QQuickItem& text) {
    const BoundedParts parts = bounded_parts(text);
    return parts.scroller->property("contentY").toDouble() + parts.scroller->height() + 0.5 >=
           parts.lines->y() + parts.lines->height();
}

inline QPoint centre_of(QQuickItem& item) {
    return item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
}

// The lines of a bounded text: the first one it shows (1 for the text's
// first line; a line partly scrolled away counts as gone), and how many its
// box has room for.
inline double first_line_shown(QQuickItem& text) {
    return 1 + bounded_parts(text).scroller->property("contentY").toDouble() / text.property("lineHeight").toDouble();
}
inline int lines_with_room(QQuickItem& text) {
    return static_cast<int>((text.height() + 0.5) / text.property("lineHeight").toDouble());
}

// One notch of the wheel (120 units of angle) over a bounded text of
// `window`, through the window as the system sends it: towards the text's
// end when `down`; `turn` numbers the notch to keep them some time apart.
inline void turn_wheel(QQuickWindow& window, QQuickItem& text, bool down, int turn = 0) {
    const QPointF over = centre_of(text);
    QWheelEvent wheel(over, window.mapToGlobal(over), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    wheel.setTimestamp(1000 + 100 * turn);
    QCoreApplication::sendEvent(&window, &wheel);
}

// The ways a user reads a bounded text to its end.
enum class ScrollWay { wheel, scroll_bar, keyboard };

inline const char* name_of(ScrollWay way) {
    switch (way) {
        case ScrollWay::wheel: return "the wheel";
        case ScrollWay::scroll_bar: return "a drag of the scroll bar";
        case ScrollWay::keyboard: return "the keyboard after a click";
    }
    return "";
}

// Reads a bounded text of `window` down to its end as a user does; true once
// its last line shows.
inline bool scroll_to_end(QQuickWindow& window, QQuickItem& text, ScrollWay way) {
    const BoundedParts parts = bounded_parts(text);
    QQuickItem& scroller = *parts.scroller;
    const auto settled = [&] { return !scroller.property("moving").toBool(); };
    if (way == ScrollWay::wheel) {
        for (int turn = 0; turn < 100 && !shows_last_line(text); ++turn) {
            turn_wheel(window, text, true, turn);
            process_events_until(settled);
        }
    } else if (way == ScrollWay::scroll_bar) {
        // The handle pressed, dragged to the bar's bottom in steps, released.
        auto* handle = parts.scroll_bar->property("contentItem").value<QQuickItem*>();
        const QPoint from = centre_of(*handle);
        const QPoint to = parts.scroll_bar->mapToScene(QPointF(parts.scroll_bar->width() / 2,
                                                              parts.scroll_bar->height() + 20))
                              .toPoint();
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(&window, from + (to - from) * step / 10);
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, to);
    } else {
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre_of(text));
        for (int page = 0; page < 100 && !shows_last_line(text); ++page) QTest::keyClick(&window, Qt::Key_PageDown);
    }
    process_events_until(settled);
    return shows_last_line(text);
}

// The first line a bounded text shows at its start and after each notch of
// the wheel: down until its last line shows, then up until its first does.
inline std::vector<double> lines_by_notch(QQuickWindow& window, QQuickItem& text) {
    QQuickItem& scroller = *bounded_parts(text).scroller;
    const auto settled = [&] { return !scroller.property("moving").toBool(); };
    std::vector<double> seen{first_line_shown(text)};
    int turn = 0;
    for (const bool down : {true, false}) {
        for (int notch = 0; notch < 100 && !(down ? shows_last_line(text) : shows_first_line(text)); ++notch) {
            turn_wheel(window, text, down, turn++);
            process_events_until(settled);
            seen.push_back(first_line_shown(text));
        }
    }
    return seen;
}

// Whether the wheel, notch by notch (`lines_by_notch`), passed over no line
// of a text whose box has room for `room` lines: each notch moved it by whole
// lines, at least one and at most `room`; only a notch that reached the first
// or the last line may move it by less.
inline std::string wheel_skips(const std::vector<double>& seen, int room) {
    const double last = *std::max_element(seen.begin(), seen.end());
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const double moved = std::abs(seen[i] - seen[i - 1]);
        const bool at_end = std::abs(seen[i] - 1) < 0.01 || std::abs(seen[i] - last) < 0.01;
        const bool whole = std::abs(moved - std::round(moved)) < 0.01;
        if (moved > room + 0.01 || moved < 0.01 || (!at_end && (!whole || moved < 0.99))) {
            std::ostringstream out;
            out << "notch " << i << " moved from line " << seen[i - 1] << " to line " << seen[i] << " in a box of "
                << room << " line(s)";
            return out.str();
        }
    }
    return {};
}

inline QColor pixel_at(QQuickWindow& window, int x, int y) { return window.grabWindow().pixelColor(x, y); }

inline QString text_of(QQuickWindow& window) { return window.property("statusText").toString(); }

}  // namespace tovik::testing
