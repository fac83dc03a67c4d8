/*
 * Centres a window, frame included, on the primary screen. Sizes are scaled from Qt's logical
 * units to physical pixels, the position is computed in integers, and the result is scaled back
 * before Qt receives it. The arithmetic is kept apart from Qt in centered_frame_position, which
 * works on plain numbers.
 */
#include "ui/window_placement.hpp"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <cmath>

namespace tovik::ui {

std::optional<FramePosition> centered_frame_position(const ScreenMetrics& s, std::int32_t client_width,
                                                     std::int32_t client_height) {
    if (s.screen_width <= 0 || s.screen_height <= 0) return std::nullopt;
    // For a 400x300 client area with frame_x 4, frame_y 4, caption 30 and no padding, the outer
    // size is 408x338; on a 1920x1080 screen that gives x 756 and y 371.
    const std::int32_t outer_width = client_width + 2 * (s.frame_x + s.padded_border);
    const std::int32_t outer_height = client_height + s.caption + s.frame_y + s.frame_x + 2 * s.padded_border;
    // Integer division truncates toward zero, as the placement wants.
    const std::int32_t x = (s.screen_width - outer_width) / 2;
    const std::int32_t y = (s.screen_height - outer_height) / 2;
    // A window larger than the screen is held at 0, so its top left corner stays visible: an outer
    // width of 2000 on 1920 gives -40, hence 0.
    return FramePosition{x < 0 ? 0 : x, y < 0 ? 0 : y};
}

ScreenMetrics primary_screen_metrics(const QWindow& window) {
    ScreenMetrics m;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return m;
    const qreal ratio = screen->devicePixelRatio();
    auto physical = [ratio](int logical) { return static_cast<std::int32_t>(std::lround(logical * ratio)); };
    m.screen_width = physical(screen->geometry().width());
    m.screen_height = physical(screen->geometry().height());
    // A window manager's frame: the left border stands for both side borders,
    // the bottom border for the lower one, the rest of the top is the caption.
    const QMargins frame = window.frameMargins();
    m.frame_x = physical(frame.left());
    m.frame_y = physical(frame.bottom());
    m.padded_border = 0;
    // The lower border is taken off because the height formula adds frame_y and frame_x again: top
    // 34 and bottom 4 give a caption of 30.
    m.caption = physical(frame.top() - frame.bottom());
    return m;
}

void center_window_on_screen(QWindow& window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const qreal ratio = screen->devicePixelRatio();
    const auto client_width = static_cast<std::int32_t>(std::lround(window.width() * ratio));
    const auto client_height = static_cast<std::int32_t>(std::lround(window.height() * ratio));
    const auto position = centered_frame_position(primary_screen_metrics(window), client_width, client_height);
    if (!position) return;
    // The primary screen need not start at the desktop's origin here.
    const QPoint origin = screen->geometry().topLeft();
    // The origin is already in logical units, so it is added only after the offset has been
    // divided by the ratio.
    window.setFramePosition(origin + QPoint(static_cast<int>(std::lround(position->x / ratio)),
                                            static_cast<int>(std::lround(position->y / ratio))));
}

void bring_forward_after_delay(QQuickWindow& window, std::chrono::milliseconds delay) {
    // With the window as context, Qt drops the timer if the window is destroyed first, so `target`
    // cannot dangle.
    QTimer::singleShot(delay, &window, [target = &window] {
        target->setProperty("alwaysOnTop", true);
        center_window_on_screen(*target);
    });
}

}  // namespace tovik::ui
