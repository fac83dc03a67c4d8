// The window tests run offscreen and draw with the software scene graph, so
// they need neither a display nor a graphics driver. The screen is a small
// one, 1024 × 600 (offscreen_screen.json): the windows keep their own sizes
// there.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Under AddressSanitizer the leak checker keeps the whole stack of every
// allocation, not only the frames up to the first function built without
// frame pointers (Qt's): tests/lsan-qt.supp tells Qt's own allocations from
// ours by the Qt functions on that stack.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TOVIK_UI_TEST_SCREEN);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
