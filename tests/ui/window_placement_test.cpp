/*
 * Checks where a window is put and when it comes forward. The first test feeds fixed metrics to
 * the position calculation and needs no window. The other two use real windows and run the Qt
 * event loop by hand, since a Qt timer fires only while events are processed.
 */
#include "ui/window_placement.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QGuiApplication>
#include <QScreen>

#include "ui_test_support.hpp"

namespace tovik::ui {
namespace {

struct CenteringCase {
    const char* what;
    ScreenMetrics screen;
    std::int32_t width;
    std::int32_t height;
    std::optional<FramePosition> expected;
};

TEST(WindowPlacement, CentresTheOuterFrameOnTheScreen) {
    // First row: the outer width is 400 + 2*4 + 2*4 = 416, so x = (1920 - 416) / 2 = 752; the
    // outer height is 260 + 23 + 4 + 4 + 2*4 = 299, so y = 781 / 2 = 390. A frame larger than the
    // screen gives 0 on that axis alone; a screen side of zero or less gives no position.
    const CenteringCase cases[] = {
        {"frame of 4, padded border 4, caption 23", {1920, 1080, 4, 4, 4, 23}, 400, 260, FramePosition{752, 390}},
        {"no frame at all", {800, 600, 0, 0, 0, 0}, 400, 260, FramePosition{200, 170}},
        {"vertical frame counts one horizontal and one vertical border", {1000, 1000, 10, 2, 0, 20}, 400, 260,
         FramePosition{290, (1000 - (260 + 20 + 2 + 10)) / 2}},
        {"odd remainders truncate toward zero", {1001, 601, 0, 0, 0, 0}, 400, 260, FramePosition{300, 170}},
        {"wider than the screen", {300, 1080, 4, 4, 4, 23}, 400, 260, FramePosition{0, 390}},
        {"taller than the screen", {1920, 200, 4, 4, 4, 23}, 400, 260, FramePosition{752, 0}},
        {"screen without width", {0, 1080, 4, 4, 4, 23}, 400, 260, std::nullopt},
        {"screen without height", {1920, -1, 4, 4, 4, 23}, 400, 260, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(centered_frame_position(c.screen, c.width, c.height), c.expected) << c.what;
    }
}

TEST(WindowPlacement, BringsTheWindowForwardAfterTheDelayOnly) {
    QQuickWindow window;
    window.resize(400, 260);
    window.setProperty("alwaysOnTop", false);
    window.setFramePosition(QPoint(3, 4));
    bring_forward_after_delay(window, std::chrono::milliseconds(100));
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.property("alwaysOnTop").toBool());
    ASSERT_TRUE(testing::process_events_until([&] { return window.property("alwaysOnTop").toBool(); }));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The expected point counts no borders or caption, so it holds only where the window has no
    // frame around its 400 by 260.
    EXPECT_EQ(window.framePosition(),
              screen.topLeft() + QPoint((screen.width() - 400) / 2, (screen.height() - 260) / 2));
}

TEST(WindowPlacement, AWindowGoneBeforeTheDelayIsLeftAlone) {
    auto window = std::make_unique<QQuickWindow>();
    bring_forward_after_delay(*window, std::chrono::milliseconds(50));
    window.reset();
    // Nothing to observe but that the timer does not reach a destroyed window.
    QElapsedTimer timer;
    // 150 ms is three times the delay, so a timer still pending would come due inside the loop.
    timer.start();
    while (timer.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    SUCCEED();
}

}  // namespace
}  // namespace tovik::ui
