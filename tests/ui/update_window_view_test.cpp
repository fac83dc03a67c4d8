// The update window as drawn: its texts, its parts by state, the button's
// place and colours read from rendered pixels, the progress bar.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQmlContext>
#include <QScreen>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "support/scratch_dir.hpp"
#include "ui/update_window.hpp"
#include "ui_test_support.hpp"

namespace tovik::ui {
namespace {

using tovik::testing::find_item;
using tovik::testing::pixel_at;
using tovik::testing::process_events_until;
using tovik::testing::window_position;

// The window is opened but not shown by SetUp. Tests of properties and layout work on it as it is;
// those that read pixels or send mouse and key events call show() first.
class UpdateWindowView : public ::testing::Test {
protected:
    void SetUp() override {
        tovik::testing::write_file(scratch_ / "tovik.json", R"({"name": "ostrax", "version": "1.0.0", "type": "app"})");
        UpdateWindowOptions options;
        options.dir = scratch_.path();
        // The fake update ends at once unless a test holds it back.
        options.engine = [hold = hold_](const std::filesystem::path&, const UpdateProgressFn&,
                                        const CancellationToken&) -> Result<void> {
            while (hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Success, so an update that is let go always ends in the finished state.
            return {};
        };
        auto opened = UpdateWindowSession::open(std::move(options));
        ASSERT_TRUE(opened) << opened.error().chain();
        session_ = std::move(*opened);
    }

    QQuickWindow& window() { return session_->window(); }

    void show() {
        window().show();
        // Exposure is reported through the event loop, so events must run before the window can be
        // drawn or clicked.
        ASSERT_TRUE(process_events_until([&] { return window().isExposed(); }));
    }

    // The button inside one of the two button parts, or null.
    QQuickItem* button(const char* part) {
        // Both parts name their button "primaryButton", so the search has to start from the part
        // to find the right one.
        QQuickItem* loader = find_item(window(), part);
        if (loader == nullptr) return nullptr;
        // Null when the part exists but has nothing loaded in it, which is how the tests see that
        // a button is not shown.
        return loader->findChild<QQuickItem*>(QStringLiteral("primaryButton"));
    }

    QString percent_text() {
        QQuickItem* text = find_item(window(), "percentText");
        // The label belongs to the progress panel, so there is none while no update is running.
        return text == nullptr ? QString() : text->property("text").toString();
    }

    // True keeps a started update running, false lets it end. It is atomic because the test writes
    // it while the worker polls it.
    std::shared_ptr<std::atomic<bool>> hold_ = std::make_shared<std::atomic<bool>>(false);
    tovik::testing::ScratchDir scratch_;
    std::unique_ptr<UpdateWindowSession> session_;
};

TEST_F(UpdateWindowView, OpensWithItsTitleSizeAndFirstStatus) {
    EXPECT_EQ(window().title(), QStringLiteral("更新"));
    EXPECT_EQ(window().size(), QSize(400, 260));
    // Minimum and maximum are both equal to the size, which is what makes the window fixed.
    EXPECT_EQ(window().minimumSize(), QSize(400, 260));
    EXPECT_EQ(window().maximumSize(), QSize(400, 260));
    EXPECT_EQ(window().color(), QColor(QStringLiteral("#F3F4F6")));
    EXPECT_EQ(window().property("statusText").toString(), QStringLiteral("点击按钮检查并安装更新"));
    EXPECT_FALSE(window().property("alwaysOnTop").toBool());
    EXPECT_FALSE(window().flags().testFlag(Qt::WindowStaysOnTopHint));
    // The window flag must follow the property after opening too, not just take its first value.
    window().setProperty("alwaysOnTop", true);
    EXPECT_TRUE(window().flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(UpdateWindowView, ShowsThePartsOfEachState) {
    struct Case {
        bool updating;
        bool done;
        bool panel;
        bool start;
        bool restart;
    };
    // The panel depends on updating alone, and the two buttons on done alone: start while it is
    // false, restart while it is true. The last row sets both flags to show that neither rule
    // affects the other.
    const Case cases[] = {
        {false, false, false, true, false},
        {true, false, true, true, false},
        {false, true, false, false, true},
        {true, true, true, false, true},
    };
    for (const auto& c : cases) {
        window().setProperty("updating", c.updating);
        window().setProperty("updateDone", c.done);
        // Parts are removed through deferred deletion, so without this an old part could still be
        // found.
        tovik::testing::settle();
        const auto state = ::testing::Message() << "updating " << c.updating << ", done " << c.done;
        EXPECT_EQ(find_item(window(), "progressPanelContent") != nullptr, c.panel) << state;
        EXPECT_EQ(button("startButton") != nullptr, c.start) << state;
        EXPECT_EQ(button("restartButton") != nullptr, c.restart) << state;
    }
}

TEST_F(UpdateWindowView, ConditionalPartsComeBackFresh) {
    window().setProperty("updating", true);
    // A QPointer turns null when its object is destroyed, which tells a part that was removed from
    // one that was only hidden.
    QPointer<QQuickItem> panel = find_item(window(), "progressPanelContent");
    ASSERT_TRUE(panel);
    // A dynamic property on this one instance. Had the panel been kept and shown again, the mark
    // would still be there.
    panel->setProperty("marker", 1);
    window().setProperty("updating", false);
    // The destruction is deferred to the event loop, so it has to be waited for; the new panel
    // below is there at once.
    ASSERT_TRUE(process_events_until([&] { return panel.isNull(); }));
    window().setProperty("updating", true);
    QQuickItem* again = find_item(window(), "progressPanelContent");
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->property("marker").isValid());

    // The same check for the start button, which goes when the update is done and is created again
    // when that is taken back.
    QPointer<QQuickItem> start = button("startButton");
    ASSERT_TRUE(start);
    window().setProperty("updateDone", true);
    ASSERT_TRUE(process_events_until([&] { return start.isNull(); }));
    window().setProperty("updateDone", false);
    ASSERT_NE(button("startButton"), nullptr);
}

TEST_F(UpdateWindowView, RoundsThePercentHalvesAwayFromZero) {
    window().setProperty("updating", true);
    // Halves move away from zero: 42.5 gives 43 and -2.5 gives -3. -0.4 must read "0%", not "-0%".
    // Values that are not finite read "0%", and 150 is not limited. 1e21 is where JavaScript's own
    // number text changes to an exponent, so it checks that the digits are written out.
    const std::pair<double, const char*> cases[] = {
        {0, "0%"},           {0.4, "0%"},      {0.5, "1%"},     {42.5, "43%"},    {99.4, "99%"},
        {99.5, "100%"},      {100, "100%"},    {150, "150%"},   {-0.4, "0%"},     {-2.5, "-3%"},
        {NAN, "0%"},         {INFINITY, "0%"}, {1e21, "1000000000000000000000%"},
    };
    for (const auto& [percent, text] : cases) {
        window().setProperty("progressPercent", percent);
        EXPECT_EQ(percent_text(), QString::fromLatin1(text)) << percent;
    }
}

TEST_F(UpdateWindowView, FillsTheBarByTheFraction) {
    window().setProperty("updating", true);
    QQuickItem* bar = find_item(window(), "progressBar");
    ASSERT_NE(bar, nullptr);
    QQuickItem* fill = bar->findChild<QQuickItem*>(QStringLiteral("fill"));
    ASSERT_NE(fill, nullptr);
    // The width is the window's 400 less 44 on each side: the card's margin of 20 and its padding
    // of 24.
    EXPECT_EQ(bar->width(), 312);
    EXPECT_EQ(bar->height(), 4);
    // The raw length is 312 times the percent over 100: 42.5 gives 132.6, 150 gives 468 and -5
    // gives -15.6. The visible part is held between 0 and 312, so the last two show as 312 and 0.
    const std::tuple<double, double, double> cases[] = {
        // percent, the fill's length, what shows of it inside the track
        {0, 0, 0}, {42.5, 132.6, 132.6}, {100, 312, 312}, {150, 468, 312}, {-5, -15.6, 0},
    };
    for (const auto& [percent, length, shown] : cases) {
        window().setProperty("progressPercent", percent);
        // fillWidth is the unlimited length, while the item's own width is what remains inside the
        // track.
        EXPECT_NEAR(bar->property("fillWidth").toDouble(), length, 1e-9) << percent;
        EXPECT_NEAR(fill->width(), shown, 1e-9) << percent;
    }
}

TEST_F(UpdateWindowView, CentresTheBlockAndPlacesTheButton) {
    QQuickItem* status = find_item(window(), "statusText");
    QQuickItem* card = find_item(window(), "card");
    ASSERT_NE(status, nullptr);
    ASSERT_NE(card, nullptr);
    for (bool updating : {false, true}) {
        window().setProperty("updating", updating);
        QQuickItem* start = button("startButton");
        ASSERT_NE(start, nullptr);
        QQuickItem* panel = find_item(window(), "progressPanelContent");
        // The panel brings its own gap of 14. When it is absent it takes no room at all, not even
        // the gap.
        const double panel_cell = panel == nullptr ? 0 : panel->height() + 14;
        if (panel != nullptr) {
            EXPECT_EQ(window_position(*panel).x(), 44);
        }
        // status, [panel], filler of 0, button; 14 apart, centred in the card's 172.
        const double block = status->height() + panel_cell + 14 + 14 + 36;
        // 172 is the card's 220 less 24 of padding above and below. Without the panel the fixed
        // parts take 14 + 14 + 36 = 64, so a status of height h starts at 44 + (108 - h) / 2.
        const double top = 20 + 24 + (172 - block) / 2;
        EXPECT_EQ(card->height(), 220);
        EXPECT_EQ(window_position(*status), QPointF(44, top));
        EXPECT_EQ(status->width(), 312);
        // 134 centres the button of 132 in the window of 400. The 28 is the two gaps on either
        // side of the empty filler.
        EXPECT_EQ(window_position(*start), QPointF(134, top + status->height() + panel_cell + 28)) << updating;
        EXPECT_EQ(start->size(), QSizeF(132, 36));
    }
}

// The window cannot be resized, so the card never grows: a status too long
// for the room the other parts leave keeps the whole lines that fit and
// scrolls in them; the block stays centred and the button inside the card,
// in every state. A short status is shown whole and does not scroll.
TEST_F(UpdateWindowView, KeepsALongStatusInsideTheCard) {
    show();
    QString folder = QStringLiteral("/home/user/");
    while (folder.size() < 400) folder += QStringLiteral("很长的文件夹-a-very-long-folder-name/");
    // Mixes what is hard to wrap: line breaks, a long path and a run of 64 characters without a
    // space.
    const QString two_downloads = QStringLiteral("更新失败: 以下更新失败:\n  - web ostrax_web: 写入 ") + folder +
                                  QStringLiteral("web/ostrax_web/index.html 失败: Not a directory\n  - web "
                                                 "ostrax_web: 下载分片失败: large/") +
                                  QStringLiteral("0123456789abcdef").repeated(4) + QStringLiteral("/00000: 读取超时");
    QString words;
    for (int i = 0; i < 40; ++i) words += QStringLiteral("更新失败 ");
    // The short status comes last, so it also shows that scrolling is switched off again after a
    // long one.
    const struct {
        const char* what;
        bool updating;
        QString status;
        bool cut;
    } cases[] = {
        {"two failed downloads in a long folder", false, two_downloads, true},
        {"the same while updating", true, two_downloads, true},
        {"many words", false, words, true},
        {"a short failure", false, QStringLiteral("更新失败: 连接对象存储失败"), false},
    };
    QQuickItem* status = find_item(window(), "statusText");
    QQuickItem* card = find_item(window(), "card");
    ASSERT_NE(status, nullptr);
    ASSERT_NE(card, nullptr);
    for (const auto& c : cases) {
        window().setProperty("updating", c.updating);
        window().setProperty("statusText", c.status);
        // Height, line count and position depend on each other, so the layout has to come to rest
        // before it is measured.
        tovik::testing::settle();
        QQuickItem* start = button("startButton");
        ASSERT_NE(start, nullptr) << c.what;
        QQuickItem* panel = find_item(window(), "progressPanelContent");
        const double panel_cell = panel == nullptr ? 0 : panel->height() + 14;
        EXPECT_EQ(card->height(), 220) << c.what;
        EXPECT_EQ(window().height(), 260) << c.what;
        EXPECT_EQ(status->property("scrolls").toBool(), c.cut) << c.what;
        const double line = status->property("lineHeight").toDouble();
        EXPECT_GE(status->height(), line) << c.what;
        // The height must be a whole multiple of the line height, so that no line is cut through.
        // Without the panel 108 pixels are left for the status; a line of 20 would then give five
        // lines and 100 pixels.
        EXPECT_NEAR(std::fmod(status->height(), line), 0, 0.01) << c.what;
        const double block = status->height() + panel_cell + 14 + 14 + 36;
        // More than 172 would push the block out of the card's padding.
        EXPECT_LE(block, 172) << c.what;
        EXPECT_EQ(window_position(*status).y(), 20 + 24 + (172 - block) / 2) << c.what;
        // The card's content area: 24 taken off at each side, so 48 off the width and the height.
        const QRectF inside_card(window_position(*card) + QPointF(24, 24), card->size() - QSizeF(48, 48));
        EXPECT_TRUE(inside_card.contains(QRectF(window_position(*status), status->size()))) << c.what;
        EXPECT_TRUE(inside_card.contains(QRectF(window_position(*start), start->size()))) << c.what;
    }
}

// A failure of several packages, one naming a folder of 423 characters: the
// status scrolls in the card above "开始更新" and never covers it. The wheel,
// a drag of the scroll bar and the keyboard each read it to its last line;
// the status and its scroll bar stay inside the window, which keeps its own
// size on a screen of 1024 × 600; and the button, always shown, starts the
// update on the first click while the status shows its end.
TEST_F(UpdateWindowView, ALongFailureScrollsBesideTheButtonWhichTakesTheFirstClick) {
    show();
    // The window's size is checked against this small screen, so the test is meaningful only on a
    // platform set up with it.
    ASSERT_EQ(window().screen()->size(), QSize(1024, 600));
    QString folder = QStringLiteral("/home/user/");
    while (folder.size() < 423) folder += QStringLiteral("项目资料/design-workspace-archive/");
    // The loop overshoots by part of a piece; cutting gives exactly 423 characters.
    folder.truncate(423);
    // Kept apart so that the test can check that the very end of the message is in the text and
    // can be reached.
    const QString last_entry = QStringLiteral("  - web ostrax_viewer: 下载失败: 读取超时");
    const QString failure = QStringLiteral("更新失败: 以下更新失败:\n  - core ostrax-core: 下载分片失败: large/") +
                            QStringLiteral("0123456789abcdef").repeated(4) +
                            QStringLiteral("/00000: 读取超时\n  - web ostrax_web: 写入 ") + folder +
                            QStringLiteral(" 失败: Not a directory (os error 20)\n  - model ostrax-model: 校验失败\n") +
                            last_entry;
    window().setProperty("statusText", failure);
    tovik::testing::settle();
    EXPECT_EQ(window().size(), QSize(400, 260));
    QQuickItem* status = find_item(window(), "statusText");
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(status->property("scrolls").toBool());
    const tovik::testing::BoundedParts parts = tovik::testing::bounded_parts(*status);
    ASSERT_NE(parts.scroll_bar, nullptr);
    ASSERT_NE(parts.lines, nullptr);
    // The text item holds the whole failure, so the status scrolls and does not shorten it.
    EXPECT_EQ(parts.lines->property("text").toString(), failure);
    EXPECT_TRUE(parts.lines->property("text").toString().endsWith(last_entry));
    // The half pixel allows for rounding in text measurement. A wider line would run out at the
    // side, where no scrolling reaches it.
    EXPECT_LE(parts.lines->property("contentWidth").toDouble(), parts.lines->width() + 0.5);
    EXPECT_TRUE(parts.scroll_bar->isVisible());

    QQuickItem* start = button("startButton");
    ASSERT_NE(start, nullptr);
    const QRectF window_rect(0, 0, window().width(), window().height());
    const QRectF status_rect = tovik::testing::drawn_rect(*status);
    const QRectF start_rect = tovik::testing::drawn_rect(*start);
    EXPECT_TRUE(window_rect.contains(status_rect));
    EXPECT_TRUE(status_rect.contains(tovik::testing::drawn_rect(*parts.scroll_bar)));
    EXPECT_TRUE(window_rect.contains(start_rect));
    // Rectangles that merely share an edge do not count as intersecting, so the status may reach
    // down to the button but not over it.
    EXPECT_FALSE(status_rect.intersects(start_rect));

    using tovik::testing::ScrollWay;
    for (ScrollWay way : {ScrollWay::wheel, ScrollWay::scroll_bar, ScrollWay::keyboard}) {
        // Each way starts from the top again; otherwise the second and third would pass on the
        // position left by the first.
        parts.scroller->setProperty("contentY", 0);
        ASSERT_TRUE(tovik::testing::shows_first_line(*status));
        EXPECT_TRUE(tovik::testing::scroll_to_end(window(), *status, way)) << tovik::testing::name_of(way);
        EXPECT_TRUE(tovik::testing::drawn_rect(*status).contains(tovik::testing::drawn_rect(*parts.lines)))
            << tovik::testing::name_of(way);
    }
    // Notch by notch the wheel passes over no line.
    parts.scroller->setProperty("contentY", 0);
    // Compares the lines seen at each notch with the number that fits. A notch that moved further
    // than the visible lines would pass over some that were never shown.
    EXPECT_EQ(tovik::testing::wheel_skips(tovik::testing::lines_by_notch(window(), *status),
                                          tovik::testing::lines_with_room(*status)),
              "");
    // The keyboard goes back to the first line too.
    QTest::keyClick(&window(), Qt::Key_Home);
    EXPECT_TRUE(tovik::testing::shows_first_line(*status));
    QTest::keyClick(&window(), Qt::Key_End);
    EXPECT_TRUE(tovik::testing::shows_last_line(*status));
    // Another failure starts at its first line.
    window().setProperty("statusText", failure + QStringLiteral("\n  - web ostrax_docs: 校验失败"));
    tovik::testing::settle();
    EXPECT_TRUE(tovik::testing::shows_first_line(*status));

    // Without the hold the fake update would end at once, and the updating state checked below
    // could be missed.
    hold_->store(true);
    // The signal is named by text because QQuickWindow has no C++ member for it; the window's own
    // definition adds it.
    QSignalSpy starts(&window(), SIGNAL(startUpdate()));
    EXPECT_TRUE(start->isVisible());
    EXPECT_TRUE(start->isEnabled());
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, tovik::testing::centre_of(*start));
    // Exactly one: the first click must start the update, not be spent on focus or on the
    // scrolling status.
    EXPECT_EQ(starts.count(), 1);
    EXPECT_TRUE(process_events_until([&] { return window().property("updating").toBool(); }));
    hold_->store(false);
    EXPECT_TRUE(process_events_until([&] { return window().property("updateDone").toBool(); }));
}

// A failure names chunk keys, which hold no word boundary: the status breaks
// them where it must and no line runs past the card.
TEST_F(UpdateWindowView, BreaksAWordTooLongForTheCard) {
    const QString key = QStringLiteral("large/") + QStringLiteral("0123456789abcdef").repeated(4) +
                        QStringLiteral("/00000");
    const QString failure = QStringLiteral("更新失败: 以下更新失败:\n  - core ostrax-core: 下载分片失败: ") + key;
    window().setProperty("statusText", failure);
    QQuickItem* status = find_item(window(), "statusText");
    QQuickItem* card = find_item(window(), "card");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), failure);
    // The text holds one line break and so has two lines of its own; a third can come only from
    // breaking the key.
    EXPECT_GE(status->property("lineCount").toInt(), 3);
    QQuickItem* lines = tovik::testing::bounded_parts(*status).lines;
    ASSERT_NE(lines, nullptr);
    EXPECT_LE(lines->property("contentWidth").toDouble(), lines->width() + 0.5);
    EXPECT_LE(lines->width(), 312);
    const double left = window_position(*status).x();
    // Both edges are checked against the card's padding of 24, so the status neither starts too
    // early nor runs past the right side.
    EXPECT_GE(left, window_position(*card).x() + 24);
    EXPECT_LE(left + status->width(), window_position(*card).x() + card->width() - 24);
}

// Status texts carry error chains (a server's XML reply, a path): shown as
// written, never read as markup.
TEST_F(UpdateWindowView, ShowsTextsAsWrittenEvenWhenTheyLookLikeMarkup) {
    // Read as markup, the <br> would give two lines, so a line count of 1 shows that it was taken
    // as plain text.
    const QString markup = QStringLiteral("<b>S3</b><br>失败");
    window().setProperty("statusText", markup);
    QQuickItem* status = find_item(window(), "statusText");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("lineCount").toInt(), 1);

    QQuickItem* start = button("startButton");
    ASSERT_NE(start, nullptr);
    // The label is checked apart from the status, because each is a text item with a format of its
    // own.
    start->setProperty("text", markup);
    QQuickItem* label = start->findChild<QQuickItem*>(QStringLiteral("buttonLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), markup);
    EXPECT_EQ(label->property("lineCount").toInt(), 1);
}

TEST_F(UpdateWindowView, PaintsTheButtonByItsState) {
    show();
    QQuickItem* start = button("startButton");
    ASSERT_NE(start, nullptr);
    const QPointF corner = window_position(*start);
    // A point inside the body, clear of the label and the rounded corners.
    const QPoint probe(static_cast<int>(corner.x()) + 10, static_cast<int>(corner.y()) + 18);
    const QPoint centre(static_cast<int>(corner.x()) + 66, static_cast<int>(corner.y()) + 18);
    // Takes a new pixel on each call, so the same probe can be read after every change of state.
    auto colour = [&] { return pixel_at(window(), probe.x(), probe.y()); };
    EXPECT_EQ(colour(), QColor(QStringLiteral("#70FFAF")));

    QTest::mouseMove(&window(), centre);
    // The hover colour arrives only after the mouse event has been handled, so it is polled for.
    ASSERT_TRUE(process_events_until([&] { return colour() == QColor(QStringLiteral("#5EE89A")); }));

    // Disabled while the pointer rests on it: grey at once, no hover colour.
    start->setEnabled(false);
    EXPECT_EQ(colour(), QColor(QStringLiteral("#D1D5DB")));
    // A small move inside the button sends another hover event, which must not bring the hover
    // colour back while it is disabled.
    QTest::mouseMove(&window(), centre + QPoint(3, 0));
    tovik::testing::settle();
    EXPECT_EQ(colour(), QColor(QStringLiteral("#D1D5DB")));

    // The pointer leaves while the button is disabled: no hover colour once enabled again.
    QTest::mouseMove(&window(), QPoint(5, 5));
    tovik::testing::settle();
    start->setEnabled(true);
    tovik::testing::settle();
    EXPECT_EQ(colour(), QColor(QStringLiteral("#70FFAF")));
}

TEST_F(UpdateWindowView, GreysTheStartButtonWhileUpdating) {
    // Set before the window is shown, so the first drawing already has the disabled button.
    window().setProperty("updating", true);
    show();
    QQuickItem* start = button("startButton");
    ASSERT_NE(start, nullptr);
    const QPoint centre = window_position(*start).toPoint() + QPoint(66, 18);
    QTest::mouseMove(&window(), centre);
    tovik::testing::settle();
    EXPECT_FALSE(start->isEnabled());
    // 56 left of the centre is 10 from the button's left edge, a spot clear of the label and the
    // corners.
    EXPECT_EQ(pixel_at(window(), centre.x() - 56, centre.y()), QColor(QStringLiteral("#D1D5DB")));
}

TEST_F(UpdateWindowView, PaintsTheCardAndTheBar) {
    window().setProperty("updating", true);
    window().setProperty("progressPercent", 50.0);
    show();
    QQuickItem* bar = find_item(window(), "progressBar");
    ASSERT_NE(bar, nullptr);
    const QPointF at = window_position(*bar);
    // The middle of the bar, which is 4 high.
    const int y = static_cast<int>(at.y()) + 2;
    // At 50 percent the fill ends at 156 of 312, so 100 lies on the fill and 250 on the bare
    // track.
    EXPECT_EQ(pixel_at(window(), static_cast<int>(at.x()) + 100, y), QColor(QStringLiteral("#70FFAF")));
    EXPECT_EQ(pixel_at(window(), static_cast<int>(at.x()) + 250, y), QColor(QStringLiteral("#E5E7EB")));
    // The card spans 20 to 380 across and 20 to 240 down. This point is inside it but left of the
    // content, which starts at 44; (10, 10) is outside the card, and (200, 20) is on the top row
    // of its border.
    EXPECT_EQ(pixel_at(window(), 30, 200), QColor(QStringLiteral("#FFFFFF")));
    EXPECT_EQ(pixel_at(window(), 10, 10), QColor(QStringLiteral("#F3F4F6")));
    EXPECT_EQ(pixel_at(window(), 200, 20), QColor(QStringLiteral("#D1D5DB")));
}

TEST_F(UpdateWindowView, ClicksReachTheWindowOnlyWhileEnabled) {
    show();
    // Counts the window's own signal, so it tells whether a click got through the button whatever
    // the controller does with it.
    QSignalSpy starts(&window(), SIGNAL(startUpdate()));
    QQuickItem* start = button("startButton");
    ASSERT_NE(start, nullptr);
    const QPoint centre = window_position(*start).toPoint() + QPoint(66, 18);
    hold_->store(true);  // the update stays running until both clicks are checked
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_EQ(starts.count(), 1);
    // Already true without running further events, so the button is disabled before a second click
    // can arrive.
    EXPECT_TRUE(window().property("updating").toBool());
    // Disabled while the update runs: a click invokes nothing.
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, centre);
    // Still one: the second click fell on the same spot, but the button was disabled.
    EXPECT_EQ(starts.count(), 1);
    hold_->store(false);
    // Lets the held worker finish and its result arrive before the fixture closes the window.
    ASSERT_TRUE(process_events_until([&] { return window().property("updateDone").toBool(); }));
}

TEST_F(UpdateWindowView, LabelsTheTextsForAccessibility) {
    window().setProperty("updating", true);
    window().setProperty("progressPercent", 42.5);
    auto label_of = [&](QQuickItem* item) {
        // Accessible is an attached property, not one of the item's own, so property() would not
        // find it. Resolving its name takes the item's QML context.
        QQmlProperty name(item, QStringLiteral("Accessible.name"), qmlContext(item));
        return name.read().toString();
    };
    EXPECT_EQ(label_of(find_item(window(), "statusText")), QStringLiteral("点击按钮检查并安装更新"));
    EXPECT_EQ(label_of(find_item(window(), "progressLabel")), QStringLiteral("更新进度"));
    // The name follows the rounded text that is shown, 43 for 42.5, not the raw value.
    EXPECT_EQ(label_of(find_item(window(), "percentText")), QStringLiteral("43%"));
    QQuickItem* start = button("startButton");
    ASSERT_NE(start, nullptr);
    // The label keeps its name while the button is disabled during the update.
    EXPECT_EQ(label_of(start->findChild<QQuickItem*>(QStringLiteral("buttonLabel"))), QStringLiteral("开始更新"));
}

}  // namespace
}  // namespace tovik::ui
