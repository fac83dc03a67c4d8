// The install wizard as drawn: which page and which steps show for each
// `page`, the conditional parts, the percentage, the directory field, the
// positions and sizes of the parts, and what each click does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <cmath>
#include <functional>

#include "base/console.hpp"
#include "ui/install_window.hpp"
#include "ui/signal_relay.hpp"
#include "ui_test_support.hpp"

namespace tovik::ui {
namespace {

using tovik::testing::find_item;
using tovik::testing::pixel_at;
using tovik::testing::process_events_until;
using tovik::testing::settle;
using tovik::testing::window_position;

const char* const page_names[] = {"welcomePage", "locationPage", "progressPage", "donePage"};

// Where a centred page puts its group: in the middle between its paddings
// when it fits there, else in the middle of the page, at least 12 below its
// top.
double centred_top(double page_h, double padding, double group) {
    if (group + 2 * padding <= page_h) return padding + (page_h - 2 * padding - group) / 2;
    return std::max(12.0, (page_h - group) / 2);
}

class InstallWindowView : public ::testing::Test {
protected:
    void SetUp() override {
        InstallWindowOptions options;
        options.dir = std::filesystem::path("/srv/ostrax");
        options.install = [](const std::filesystem::path&, const InstallSink&, const UpdateProgressFn&,
                             const CancellationToken&) -> Result<std::filesystem::path> { return fail("unused"); };
        // The view alone: the signals reach only the spies below.
        options.pick_folder = [](QQuickWindow&, const std::optional<std::filesystem::path>&, FolderChosen) {};
        auto opened = InstallWindowSession::open(std::move(options));
        ASSERT_TRUE(opened) << opened.error().chain();
        session_ = std::move(*opened);
        QObject::disconnect(&window(), SIGNAL(startInstall()), nullptr, nullptr);
        QObject::disconnect(&window(), SIGNAL(browseDir()), nullptr, nullptr);
        QObject::disconnect(&window(), SIGNAL(launchApp()), nullptr, nullptr);
        QObject::disconnect(&window(), SIGNAL(closeWindow()), nullptr, nullptr);
    }

    QQuickWindow& window() { return session_->window(); }

    void show() {
        window().show();
        ASSERT_TRUE(process_events_until([&] { return window().isExposed(); }));
    }

    QQuickItem& item(const char* name) {
        QQuickItem* found = find_item(window(), name);
        if (found == nullptr) throw std::runtime_error(std::string("no item ") + name);
        return *found;
    }

    bool shown(const char* name) {
        QQuickItem* found = find_item(window(), name);
        return found != nullptr && found->isVisible();
    }

    QString text(const char* name) { return item(name).property("text").toString(); }

    // A folder of 423 characters, and the notice of a launch that found no
    // program in it.
    static QString long_folder() {
        QString folder = QStringLiteral("/home/user/");
        while (folder.size() < 423) folder += QStringLiteral("项目资料/design-workspace-archive/");
        folder.truncate(423);
        return folder;
    }
    static QString missing_program_notice() {
        return QStringLiteral("启动应用失败: 应用不存在: ") + long_folder() + QStringLiteral("/ostrax.exe");
    }

    QPoint centre_of(const char* name) { return tovik::testing::centre_of(item(name)); }

    void click(const char* name, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(&window(), button, Qt::NoModifier, centre_of(name));
        settle();
    }

    void set_page(int page) {
        window().setProperty("page", page);
        settle();
    }

    ScopedConsoleCapture console_;  // the opening line on standard error
    std::unique_ptr<InstallWindowSession> session_;
};

TEST_F(InstallWindowView, OpensWithItsTitleSizeAndState) {
    EXPECT_EQ(window().title(), QStringLiteral("应用安装"));
    EXPECT_EQ(window().size(), QSize(720, 500));
    EXPECT_EQ(window().minimumSize(), QSize(720, 500));
    EXPECT_EQ(window().maximumSize(), QSize(720, 500));
    EXPECT_EQ(window().color(), QColor(QStringLiteral("#F3F4F6")));
    EXPECT_EQ(window().property("page").toInt(), 0);
    EXPECT_FALSE(window().property("hasError").toBool());
    EXPECT_EQ(window().property("installDir").toString(), QStringLiteral("/srv/ostrax"));
    EXPECT_EQ(text("directoryField"), QStringLiteral("/srv/ostrax"));
    EXPECT_FALSE(window().flags().testFlag(Qt::WindowStaysOnTopHint));
    window().setProperty("alwaysOnTop", true);
    EXPECT_TRUE(window().flags().testFlag(Qt::WindowStaysOnTopHint));
}

// Each page value shows at most one page and marks the steps up to the current one.
TEST_F(InstallWindowView, ShowsOnePageAndTheReachedSteps) {
    struct Case {
        int page;
        int visible_page;  // -1: none
        int reached;       // steps drawn as reached
    };
    const Case cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, -1, 3}, {-1, -1, 1}, {100, -1, 3}};
    const QColor mint(QStringLiteral("#70FFAF"));
    const QColor grey(QStringLiteral("#D1D5DB"));
    for (const auto& c : cases) {
        set_page(c.page);
        const auto state = ::testing::Message() << "page " << c.page;
        for (int p = 0; p < 4; ++p) EXPECT_EQ(shown(page_names[p]), p == c.visible_page) << state << ", " << p;
        EXPECT_TRUE(shown("header")) << state;
        EXPECT_TRUE(shown("frame")) << state;
        EXPECT_TRUE(shown("footer")) << state;
        for (int step = 0; step < 3; ++step) {
            QQuickItem& entry = item(("stepEntry" + std::to_string(step)).c_str());
            auto* dot = entry.findChild<QQuickItem*>(QStringLiteral("stepDot"));
            auto* label = entry.findChild<QQuickItem*>(QStringLiteral("stepLabel"));
            const bool reached = step < c.reached;
            EXPECT_EQ(dot->property("color").value<QColor>(), reached ? mint : grey) << state << ", step " << step;
            EXPECT_EQ(label->property("color").value<QColor>(),
                      QColor(reached ? QStringLiteral("#1B5E45") : QStringLiteral("#64748B")))
                << state << ", step " << step;
            auto* line = entry.findChild<QQuickItem*>(QStringLiteral("stepConnectorLine"));
            EXPECT_EQ(line != nullptr, step < 2) << state << ", step " << step;
            if (line != nullptr) {
                EXPECT_EQ(line->property("color").value<QColor>(), grey) << state;
            }
        }
    }
}

TEST_F(InstallWindowView, NamesTheStepsInOrder) {
    const char* labels[] = {"选择位置", "安装", "完成"};
    for (int step = 0; step < 3; ++step) {
        QQuickItem& entry = item(("stepEntry" + std::to_string(step)).c_str());
        EXPECT_EQ(entry.findChild<QQuickItem*>(QStringLiteral("stepLabel"))->property("text").toString(),
                  QString::fromUtf8(labels[step]));
    }
}

TEST_F(InstallWindowView, SwapsTheBackButtonAndTheBusyNoteWithTheError) {
    set_page(2);
    window().setProperty("statusText", QStringLiteral("准备安装..."));
    for (bool error : {false, true, false}) {
        window().setProperty("hasError", error);
        settle();
        EXPECT_EQ(text("progressTitle"), error ? QStringLiteral("安装未完成") : QStringLiteral("正在安装"));
        EXPECT_EQ(item("progressTitle").property("color").value<QColor>(),
                  QColor(error ? QStringLiteral("#EF4444") : QStringLiteral("#334155")));
        EXPECT_EQ(item("statusLine").property("color").value<QColor>(),
                  QColor(error ? QStringLiteral("#EF4444") : QStringLiteral("#64748B")));
        EXPECT_EQ(find_item(window(), "backButtonFace") != nullptr, error);
        EXPECT_EQ(find_item(window(), "busyNoteText") != nullptr, !error);
        EXPECT_EQ(text("statusLine"), QStringLiteral("准备安装..."));
    }
}

// Only the empty text hides the notice; one blank shows it, between the two
// buttons, 14 from each; the group stays centred in the page.
TEST_F(InstallWindowView, ShowsTheNoticeForAnyTextButTheEmptyOne) {
    set_page(3);
    for (const QString& notice : {QString(), QStringLiteral(" "), QStringLiteral("启动应用失败: 应用不存在: /x"),
                                  QString()}) {
        window().setProperty("noticeText", notice);
        settle();
        QQuickItem* note = find_item(window(), "noticeText");
        ASSERT_EQ(note != nullptr, !notice.isEmpty()) << notice.toStdString();
        const double note_cell = note == nullptr ? 0 : note->height() + 14;
        const double launch_y = window_position(item("launchButton")).y();
        EXPECT_EQ(window_position(item("closeButton")).y(), launch_y + 40 + 14 + note_cell);
        const double group = 68 + item("doneTitle").height() + item("doneLabel").height() + item("pathBox").height() +
                             40 + note_cell + 40 + 5 * 14;
        const double page_h = item("frame").height();
        const double top = window_position(item("frame")).y() + centred_top(page_h, 40, group);
        EXPECT_EQ(window_position(item("checkCircle")).y(), top) << notice.toStdString();
        EXPECT_EQ(launch_y, top + group - 40 - note_cell - 40 - 14) << notice.toStdString();
        if (note != nullptr) {
            EXPECT_EQ(note->property("text").toString(), notice);
            EXPECT_EQ(note->property("color").value<QColor>(), QColor(QStringLiteral("#EF4444")));
            EXPECT_EQ(window_position(*note), QPointF(66, launch_y + 40 + 14));
            EXPECT_EQ(note->width(), 588);
        }
    }
}

TEST_F(InstallWindowView, RoundsThePercentHalvesAwayFromZero) {
    set_page(2);
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0%"}, {0.124f, "12%"}, {0.125f, "13%"}, {0.5f, "50%"}, {0.995f, "100%"}, {1.0f, "100%"},
    };
    for (const auto& [progress, shown_text] : cases) {
        window().setProperty("progress", progress);
        EXPECT_EQ(text("percentText"), QString::fromLatin1(shown_text)) << progress;
    }
    // The step fraction shows nowhere.
    const QImage before = window().grabWindow();
    window().setProperty("stepProgress", 0.7f);
    EXPECT_EQ(window().grabWindow(), before);
}

TEST_F(InstallWindowView, FillsTheBarByTheProgress) {
    set_page(2);
    QQuickItem& bar = item("progressBar");
    QQuickItem* fill = bar.findChild<QQuickItem*>(QStringLiteral("fill"));
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(bar.size(), QSizeF(584, 4));
    for (const auto& [progress, width] : {std::pair{0.0f, 0.0}, {0.25f, 146.0}, {1.0f, 584.0}}) {
        window().setProperty("progress", progress);
        EXPECT_NEAR(fill->width(), width, 1e-4) << progress;
    }
}

// Positions and sizes the layout fixes, in window coordinates.
TEST_F(InstallWindowView, PlacesThePartsWhereTheLayoutPutsThem) {
    const double header_h = item("header").height();
    const double footer_h = item("footer").height();
    const double brand_w = item("brand").width();
    const double strip_natural = item("stepStrip").property("naturalWidth").toDouble();
    // The header row: logo 40, brand, filler and strip 12 apart in 668; the
    // filler and the strip share what is left 1 : 5.
    const double left = 668 - 40 - brand_w - strip_natural - 36;
    ASSERT_GT(left, 0);
    struct Case {
        const char* name;
        int page;
        QRectF rect;  // width or height < 0: not checked
    };
    const double frame_y = 26 + header_h + 18;
    // The frame takes what the header and footer leave; the footer follows it.
    const double page_h = 412 - header_h - footer_h;
    const Case cases[] = {
        {"header", 0, {26, 26, 668, header_h}},
        {"logo", 0, {26, 26, 40, 40}},
        {"brand", 0, {78, 26, brand_w, header_h}},
        {"stepStrip", 0, {26 + 40 + 12 + brand_w + 12 + left / 6 + 12, 26, strip_natural + left * 5 / 6, header_h}},
        {"frame", 0, {26, frame_y, 668, page_h}},
        {"footer", 0, {26, frame_y + page_h + 18, 668, footer_h}},
        {"welcomePage", 0, {26, frame_y, 668, page_h}},
        {"welcomeIcon", 0, {26 + 40 + 260, -1, 68, 68}},
        {"welcomeStartButton", 0, {26 + 40 + 220, -1, 148, 40}},
        {"locationTitle", 1, {26 + 32, frame_y + 32, 604, -1}},
        {"divider", 1, {26 + 32, -1, 604, 1}},
        {"directoryLabelRow", 1, {26 + 32, -1, 604, 32}},
        {"browseButton", 1, {26 + 32 + 516, -1, 88, 32}},
        {"directoryBox", 1, {26 + 32, -1, 604, 40}},
        {"directoryField", 1, {26 + 32, -1, 604, 40}},
        {"previousButton", 1, {26 + 32 + 334, frame_y + page_h - 32 - 40, 112, 40}},
        {"installButton", 1, {26 + 32 + 456, frame_y + page_h - 32 - 40, 148, 40}},
        {"progressTitle", 2, {26 + 42, -1, 584, -1}},
        {"statusLine", 2, {26 + 42, -1, 584, -1}},
        {"progressBar", 2, {26 + 42, -1, 584, 4}},
        {"checkCircle", 3, {26 + 40 + 260, -1, 68, 68}},
        {"pathBox", 3, {26 + 40, -1, 588, -1}},
        {"pathText", 3, {26 + 40 + 10, -1, 568, -1}},
        {"launchButton", 3, {26 + 40 + 220, -1, 148, 40}},
        {"closeButton", 3, {26 + 40 + 238, -1, 112, 40}},
    };
    for (const auto& c : cases) {
        set_page(c.page);
        QQuickItem& it = item(c.name);
        const QPointF at = window_position(it);
        EXPECT_DOUBLE_EQ(at.x(), c.rect.x()) << c.name;
        if (c.rect.y() >= 0) {
            EXPECT_DOUBLE_EQ(at.y(), c.rect.y()) << c.name;
        }
        if (c.rect.width() >= 0) {
            EXPECT_DOUBLE_EQ(it.width(), c.rect.width()) << c.name;
        }
        if (c.rect.height() >= 0) {
            EXPECT_DOUBLE_EQ(it.height(), c.rect.height()) << c.name;
        }
    }
}

// The logo, dots and connectors sit at the top of a header taller than them;
// the labels and the brand pair are centred in its height.
TEST_F(InstallWindowView, KeepsTheLogoDotsAndConnectorsAtTheTop) {
    // A taller brand makes a taller header.
    QFont big = item("brandTitle").property("font").value<QFont>();
    big.setPixelSize(40);
    item("brandTitle").setProperty("font", big);
    settle();
    const double header_h = item("header").height();
    ASSERT_GT(header_h, 50);
    EXPECT_EQ(window_position(item("logo")).y(), 26);
    for (int step = 0; step < 3; ++step) {
        QQuickItem& entry = item(("stepEntry" + std::to_string(step)).c_str());
        auto* dot = entry.findChild<QQuickItem*>(QStringLiteral("stepDot"));
        auto* label = entry.findChild<QQuickItem*>(QStringLiteral("stepLabel"));
        EXPECT_EQ(window_position(*dot).y(), 26) << step;
        EXPECT_EQ(dot->size(), QSizeF(7, 7));
        EXPECT_EQ(label->x(), 13);
        EXPECT_EQ(label->height(), header_h);
        EXPECT_EQ(label->property("verticalAlignment").toInt(), Qt::AlignVCenter);
        if (auto* line = entry.findChild<QQuickItem*>(QStringLiteral("stepConnectorLine"))) {
            EXPECT_EQ(window_position(*line).y(), 26) << step;
            EXPECT_EQ(line->size(), QSizeF(22, 1));
            EXPECT_EQ(window_position(*line).x(), window_position(*label).x() + label->width() + 6);
            EXPECT_EQ(entry.width(), 7 + 6 + label->width() + 6 + 22);
        } else {
            EXPECT_EQ(entry.width(), 7 + 6 + label->width());
        }
    }
    // The entries 8 apart, centred as a group in the strip.
    QQuickItem& strip = item("stepStrip");
    QQuickItem& first = item("stepEntry0");
    QQuickItem& last = item("stepEntry2");
    const double group_left = window_position(first).x();
    const double group_right = window_position(last).x() + last.width();
    EXPECT_EQ(window_position(item("stepEntry1")).x(), group_left + first.width() + 8);
    EXPECT_NEAR(group_left - window_position(strip).x(), window_position(strip).x() + strip.width() - group_right,
                1e-9);
    QQuickItem& title = item("brandTitle");
    QQuickItem& subtitle = item("brandSubtitle");
    const double pair = title.height() + 2 + subtitle.height();
    EXPECT_EQ(window_position(title).y(), 26 + (header_h - pair) / 2);
    EXPECT_EQ(window_position(subtitle).y(), window_position(title).y() + title.height() + 2);
}

// Centred pages: the group sits in the middle with its spacing; the welcome
// and progress groups are checked against their own parts.
TEST_F(InstallWindowView, CentresTheWelcomeProgressAndDoneGroups) {
    const double frame_y = window_position(item("frame")).y();
    const double page_h = item("frame").height();
    set_page(0);
    const double welcome_group = 68 + item("welcomeTitle").height() + item("welcomeText").height() + 40 + 48;
    const double welcome_top = frame_y + 40 + (page_h - 80 - welcome_group) / 2;
    EXPECT_EQ(window_position(item("welcomeIcon")).y(), welcome_top);
    EXPECT_EQ(window_position(item("welcomeStartButton")).y(), welcome_top + welcome_group - 40);

    set_page(2);
    for (bool error : {false, true}) {
        window().setProperty("hasError", error);
        settle();
        QQuickItem* last = find_item(window(), error ? "backButtonFace" : "busyNoteText");
        ASSERT_NE(last, nullptr);
        const double group = item("progressTitle").height() + item("statusLine").height() +
                             item("progressBlock").height() + last->height() + 48;
        const double top = frame_y + 42 + (page_h - 84 - group) / 2;
        EXPECT_EQ(window_position(item("progressTitle")).y(), top) << error;
        EXPECT_EQ(window_position(*last).y(), top + group - last->height()) << error;
        EXPECT_EQ(window_position(*last).x(), 68) << error;
        if (error) {
            EXPECT_EQ(last->size(), QSizeF(112, 40));
        }
        EXPECT_EQ(window_position(item("progressBar")).y(),
                  window_position(item("progressBlock")).y() + item("progressLabel").height() + 6);
    }
    // The percentage stays flush with the row's right end.
    window().setProperty("progress", 1.0f);
    QQuickItem& percent = item("percentText");
    EXPECT_EQ(window_position(percent).x() + percent.width(), 68 + 584);
}

// A path or a notice grows its cell by whole lines, up to three, and scrolls
// in them; a status
// that wraps pushes the block down; the location page keeps the path on one
// line in its box.
TEST_F(InstallWindowView, GrowsTheCellsOfLongTextsByLines) {
    set_page(3);
    const double box_h = item("pathBox").height();
    QString long_path = QStringLiteral("/srv");
    for (int i = 0; i < 30; ++i) long_path += QStringLiteral(" /very-long-folder-name");
    window().setProperty("installDir", long_path);
    settle();
    EXPECT_EQ(text("pathText"), long_path);
    EXPECT_EQ(item("pathText").height(), 3 * item("pathText").property("lineHeight").toDouble());
    EXPECT_TRUE(item("pathText").property("scrolls").toBool());
    EXPECT_GT(item("pathBox").height(), box_h);
    EXPECT_EQ(item("pathBox").height(), item("pathText").height() + 20);
    EXPECT_EQ(window_position(item("launchButton")).y(),
              window_position(item("pathBox")).y() + item("pathBox").height() + 14);

    set_page(1);
    EXPECT_EQ(item("directoryBox").size(), QSizeF(604, 40));
    EXPECT_EQ(text("directoryField"), long_path);

    set_page(2);
    const double one_line = item("statusLine").height();
    window().setProperty("statusText", long_path);
    settle();
    EXPECT_GT(item("statusLine").height(), one_line);
    EXPECT_EQ(window_position(item("progressBlock")).y(),
              window_position(item("statusLine")).y() + item("statusLine").height() + 16);
}

// The window cannot be resized: whatever the folder, the failure or the
// notice, every part shown lies inside the window, every part of a page
// inside the frame, and no text runs past its own element. Texts too long
// for their page keep the lines that fit and scroll in them.
TEST_F(InstallWindowView, KeepsEveryPartInsideTheWindowWithLongTexts) {
    QString long_path = QStringLiteral("/home/user/");
    while (long_path.size() < 476) long_path += QStringLiteral("很长的文件夹-a-very-long-folder-name/");
    long_path.truncate(476);
    QString chain = QStringLiteral("安装失败: 安装应用与依赖失败: 以下更新失败:");
    for (int i = 0; i < 8; ++i) {
        chain += QStringLiteral("\n  - core ostrax-part%1: 下载分片失败: large/%2/00000: 连接对象存储失败")
                     .arg(i)
                     .arg(QStringLiteral("0123456789abcdef").repeated(4));
    }
    const QString notice = QStringLiteral("启动应用失败: 应用不存在: ") + long_path + QStringLiteral("/ostrax.exe");
    struct Case {
        const char* what;
        int page;
        QString dir;
        bool error;
        QString status;
        QString notice;
        const char* cut;  // the text that gives up lines, if any
    };
    const Case cases[] = {
        {"location, long folder", 1, long_path, false, {}, {}, nullptr},
        {"progress, long failure chain", 2, long_path, true, chain, {}, "statusLine"},
        {"progress, long status while installing", 2, long_path, false, chain, {}, "statusLine"},
        {"done, short folder and the notice", 3, QStringLiteral("/home/user/.local/share/ostrax"), false, {},
         QStringLiteral("启动应用失败: 应用不存在: /home/user/.local/share/ostrax/ostrax.exe"), nullptr},
        {"done, long folder", 3, long_path, false, {}, {}, "pathText"},
        {"done, long folder and a long notice", 3, long_path, false, {}, notice, "noticeText"},
    };
    const QRectF inside_window(0, 0, 720, 500);
    for (const auto& c : cases) {
        window().setProperty("installDir", c.dir);
        window().setProperty("hasError", c.error);
        window().setProperty("statusText", c.status);
        window().setProperty("noticeText", c.notice);
        set_page(c.page);
        const QRectF frame(window_position(item("frame")), item("frame").size());
        QQuickItem& page = item(page_names[c.page]);
        for (QQuickItem* part : tovik::testing::shown_items(*window().contentItem())) {
            const QRectF rect = tovik::testing::drawn_rect(*part);
            const auto name = ::testing::Message() << c.what << ": " << part->objectName().toStdString() << " "
                                                  << part->metaObject()->className() << " at " << rect.y();
            EXPECT_TRUE(inside_window.contains(rect)) << name;
            if (page.isAncestorOf(part)) {
                EXPECT_TRUE(frame.contains(rect)) << name;
            }
            if (part->inherits("QQuickText")) {
                EXPECT_LE(part->property("contentWidth").toDouble(), part->width() + 0.5) << name;
                EXPECT_LE(part->property("contentHeight").toDouble(), part->height() + 0.5) << name;
            }
        }
        // The footer keeps its place, 26 above the window's bottom edge.
        EXPECT_EQ(window_position(item("footer")).y() + item("footer").height(), 474) << c.what;
        if (c.cut != nullptr) {
            QQuickItem& cut = item(c.cut);
            EXPECT_TRUE(cut.property("scrolls").toBool()) << c.what;
            EXPECT_GE(cut.height(), cut.property("lineHeight").toDouble()) << c.what;
        }
        if (c.page == 3) {
            for (const char* name : {"pathText", "noticeText"}) {
                if (QQuickItem* shown_text = find_item(window(), name)) {
                    EXPECT_LE(shown_text->height(), 3 * shown_text->property("lineHeight").toDouble() + 0.5)
                        << c.what << ": " << name;
                }
            }
        }
    }
}

// A failure of several packages, one naming a folder of 423 characters, on
// the failure page, and a long folder with a long notice on the done page:
// each text scrolls in place and never covers the page's buttons. The wheel,
// a drag of the scroll bar and the keyboard each read it to its last line,
// the wheel notch by notch passing over no line; the text and its scroll bar
// stay inside the window, which keeps its own size on a screen of
// 1024 × 600; and the page's button, always shown, runs its action on the
// first click while the text shows its end. A text that fits does not
// scroll.
TEST_F(InstallWindowView, LongTextsScrollBesideTheButtonsWhichTakeTheFirstClick) {
    show();
    ASSERT_EQ(window().screen()->size(), QSize(1024, 600));
    const QString folder = long_folder();
    const QString failure =
        QStringLiteral("安装失败: 安装应用与依赖失败: 以下更新失败:\n  - core ostrax-core: 下载分片失败: large/") +
        QStringLiteral("0123456789abcdef").repeated(4) + QStringLiteral("/00000: 读取超时\n  - web ostrax_web: 写入 ") +
        folder + QStringLiteral(" 失败: Not a directory (os error 20)\n  - model ostrax-model: 校验失败\n") +
        QStringLiteral("  - web ostrax_viewer: 下载失败: 读取超时");
    const QString notice = missing_program_notice();
    QSignalSpy launches(&window(), SIGNAL(launchApp()));
    struct Case {
        const char* what;
        int page;
        bool error;
        QString dir;
        QString status;
        QString notice;
        const char* text;    // the text that scrolls
        const char* button;  // the page's button and what its click does
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"the failure page", 2, true, QStringLiteral("/srv/ostrax"), failure, {}, "statusLine", "backButtonFace",
         [&] { return window().property("page").toInt() == 1 && !window().property("hasError").toBool(); }},
        {"the done page's folder", 3, false, folder, {}, notice, "pathText", "launchButton",
         [&] { return launches.count() == 1; }},
        {"the done page's notice", 3, false, folder, {}, notice, "noticeText", "launchButton",
         [&] { return launches.count() == 2; }},
    };
    const QRectF window_rect(0, 0, 720, 500);
    using tovik::testing::ScrollWay;
    for (const auto& c : cases) {
        window().setProperty("installDir", c.dir);
        window().setProperty("statusText", c.status);
        window().setProperty("noticeText", c.notice);
        window().setProperty("hasError", c.error);
        set_page(c.page);
        EXPECT_EQ(window().size(), QSize(720, 500)) << c.what;
        QQuickItem& text = item(c.text);
        ASSERT_TRUE(text.property("scrolls").toBool()) << c.what;
        const tovik::testing::BoundedParts parts = tovik::testing::bounded_parts(text);
        ASSERT_NE(parts.scroll_bar, nullptr) << c.what;
        EXPECT_TRUE(parts.scroll_bar->isVisible()) << c.what;
        QQuickItem& button = item(c.button);
        const QRectF text_rect = tovik::testing::drawn_rect(text);
        EXPECT_TRUE(window_rect.contains(text_rect)) << c.what;
        EXPECT_TRUE(text_rect.contains(tovik::testing::drawn_rect(*parts.scroll_bar))) << c.what;
        EXPECT_TRUE(window_rect.contains(tovik::testing::drawn_rect(button))) << c.what;
        EXPECT_FALSE(text_rect.intersects(tovik::testing::drawn_rect(button))) << c.what;
        for (ScrollWay way : {ScrollWay::wheel, ScrollWay::scroll_bar, ScrollWay::keyboard}) {
            parts.scroller->setProperty("contentY", 0);
            ASSERT_TRUE(tovik::testing::shows_first_line(text)) << c.what;
            EXPECT_TRUE(tovik::testing::scroll_to_end(window(), text, way))
                << c.what << ": " << tovik::testing::name_of(way);
        }
        parts.scroller->setProperty("contentY", 0);
        EXPECT_EQ(tovik::testing::wheel_skips(tovik::testing::lines_by_notch(window(), text),
                                              tovik::testing::lines_with_room(text)),
                  "")
            << c.what;
        EXPECT_TRUE(button.isVisible()) << c.what;
        EXPECT_TRUE(button.isEnabled()) << c.what;
        QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, tovik::testing::centre_of(button));
        settle();
        EXPECT_TRUE(c.done()) << c.what;
    }

    window().setProperty("installDir", QStringLiteral("/srv/ostrax"));
    settle();
    EXPECT_FALSE(item("pathText").property("scrolls").toBool());
    EXPECT_FALSE(tovik::testing::bounded_parts(item("pathText")).scroll_bar->isVisible());
}

// The done page's folder and notice have room for one line each: one notch
// of the wheel moves either by exactly one line, so notch by notch it shows
// each line of a long folder or notice in turn down to the last, and back up
// to the first.
TEST_F(InstallWindowView, OneWheelNotchMovesAOneLineBoxByOneLine) {
    show();
    window().setProperty("installDir", long_folder());
    window().setProperty("noticeText", missing_program_notice());
    set_page(3);
    for (const char* name : {"pathText", "noticeText"}) {
        QQuickItem& box = item(name);
        ASSERT_EQ(tovik::testing::lines_with_room(box), 1) << name;
        const int lines = box.property("lineCount").toInt();
        ASSERT_GE(lines, 5) << name;
        std::vector<double> each_in_turn;
        for (int line = 1; line <= lines; ++line) each_in_turn.push_back(line);
        for (int line = lines - 1; line >= 1; --line) each_in_turn.push_back(line);
        EXPECT_THAT(tovik::testing::lines_by_notch(window(), box),
                    ::testing::Pointwise(::testing::DoubleNear(0.01), each_in_turn))
            << name;
    }
}

// The status, the installed path and the notice come from outside (error
// chains, folder names): they are shown as written, never as markup, and the
// cells that hold them are measured the same way.
TEST_F(InstallWindowView, ShowsOutsideTextsAsWrittenNotAsMarkup) {
    struct Case {
        int page;
        const char* property;
        const char* item;
    };
    const Case cases[] = {
        {2, "statusText", "statusLine"},
        {3, "installDir", "pathText"},
        {3, "noticeText", "noticeText"},
    };
    const QString markup = QStringLiteral("a<br>b <b>c</b>");
    for (const auto& c : cases) {
        set_page(c.page);
        window().setProperty(c.property, markup);
        settle();
        QQuickItem& shown_text = item(c.item);
        EXPECT_EQ(shown_text.property("text").toString(), markup) << c.item;
        EXPECT_EQ(shown_text.property("lineCount").toInt(), 1) << c.item;
    }
    // The notice's cell is as high as the one line it shows.
    EXPECT_EQ(window_position(item("closeButton")).y(),
              window_position(item("launchButton")).y() + 40 + 14 + item("noticeText").height() + 14);
}

// Each click and what it changes, in order: the page changes before
// `startInstall` is raised.
TEST_F(InstallWindowView, ButtonsChangeThePageOrRaiseTheirSignal) {
    show();
    QSignalSpy starts(&window(), SIGNAL(startInstall()));
    QSignalSpy browses(&window(), SIGNAL(browseDir()));
    QSignalSpy launches(&window(), SIGNAL(launchApp()));
    QSignalSpy closes(&window(), SIGNAL(closeWindow()));
    std::vector<int> page_at_start;
    relay_signal(window(), SIGNAL(startInstall()),
                 [&] { page_at_start.push_back(window().property("page").toInt()); });

    click("welcomeStartButton");
    EXPECT_EQ(window().property("page").toInt(), 1);
    click("previousButton");
    EXPECT_EQ(window().property("page").toInt(), 0);
    click("welcomeStartButton");
    click("browseButton");
    EXPECT_EQ(browses.count(), 1);
    click("installButton");
    EXPECT_EQ(window().property("page").toInt(), 2);
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(page_at_start, std::vector<int>{2});

    window().setProperty("hasError", true);
    settle();
    click("backButtonFace");
    EXPECT_EQ(window().property("page").toInt(), 1);
    EXPECT_FALSE(window().property("hasError").toBool());

    set_page(3);
    click("launchButton");
    click("closeButton");
    EXPECT_EQ(launches.count(), 1);
    EXPECT_EQ(closes.count(), 1);
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(browses.count(), 1);
}

// The second click of a double click lands on the progress page: one start.
TEST_F(InstallWindowView, ADoubleClickOnStartRaisesItOnce) {
    show();
    QSignalSpy starts(&window(), SIGNAL(startInstall()));
    set_page(1);
    QTest::mouseDClick(&window(), Qt::LeftButton, Qt::NoModifier, centre_of("installButton"));
    settle();
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(window().property("page").toInt(), 2);
}

TEST_F(InstallWindowView, TheDirectoryFieldOnlyBrowses) {
    show();
    set_page(1);
    QSignalSpy browses(&window(), SIGNAL(browseDir()));
    QQuickItem& field = item("directoryField");
    EXPECT_TRUE(field.property("readOnly").toBool());
    EXPECT_EQ(field.property("font").value<QFont>().pixelSize(), 14);
    EXPECT_TRUE(field.property("placeholderText").toString().isEmpty());

    // A left click anywhere on the box, the text included, browses.
    const QPointF box = window_position(item("directoryBox"));
    for (const QPointF offset : {QPointF(2, 2), QPointF(20, 20), QPointF(302, 20), QPointF(601, 37)}) {
        QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, (box + offset).toPoint());
    }
    settle();
    EXPECT_EQ(browses.count(), 4);
    EXPECT_FALSE(field.hasActiveFocus());

    // A right click does nothing: no browsing, no menu, no focus.
    const auto popups_before = window().findChildren<QQuickItem*>().size();
    QTest::mouseClick(&window(), Qt::RightButton, Qt::NoModifier, (box + QPointF(20, 20)).toPoint());
    settle();
    EXPECT_EQ(browses.count(), 4);
    EXPECT_EQ(window().findChildren<QQuickItem*>().size(), popups_before);
    EXPECT_FALSE(field.hasActiveFocus());

    // Typing, even with the focus forced onto the field, changes nothing.
    field.forceActiveFocus();
    for (Qt::Key key : {Qt::Key_A, Qt::Key_B, Qt::Key_Space}) QTest::keyClick(&window(), key);
    QTest::keyClick(&window(), Qt::Key_Backspace);
    QTest::keyClick(&window(), Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(&window(), Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(field.property("text").toString(), QStringLiteral("/srv/ostrax"));
    EXPECT_EQ(window().property("installDir").toString(), QStringLiteral("/srv/ostrax"));
}

// The field is the style's own, its text colour included, inside the
// transparent box; only the field's background gives way to the box.
TEST_F(InstallWindowView, TheDirectoryFieldKeepsTheStylesTextColour) {
    QQuickItem& field = item("directoryField");
    QQmlComponent standard_field(qmlEngine(&field));
    standard_field.setData("import QtQuick.Controls\nTextField {}", QUrl());
    std::unique_ptr<QObject> standard(standard_field.create());
    ASSERT_NE(standard, nullptr) << standard_field.errorString().toStdString();
    EXPECT_EQ(field.property("color").value<QColor>().name(QColor::HexArgb),
              standard->property("color").value<QColor>().name(QColor::HexArgb));
    EXPECT_EQ(item("directoryBox").property("color").value<QColor>().alpha(), 0);
    auto* background = field.property("background").value<QQuickItem*>();
    ASSERT_NE(background, nullptr);
    EXPECT_FALSE(background->flags().testFlag(QQuickItem::ItemHasContents));
}

TEST_F(InstallWindowView, PaintsTheButtonsAndTheirHoverColours) {
    show();
    struct Case {
        const char* name;
        int page;
        const char* face;
        const char* hovered;
    };
    const Case cases[] = {
        {"welcomeStartButton", 0, "#70FFAF", "#5EE89A"},
        {"previousButton", 1, "#E8FFF3", "#D6FFE9"},
        {"installButton", 1, "#70FFAF", "#5EE89A"},
        {"closeButton", 3, "#E8FFF3", "#D6FFE9"},
    };
    for (const auto& c : cases) {
        set_page(c.page);
        const QPoint corner = window_position(item(c.name)).toPoint();
        const QPoint probe = corner + QPoint(8, 20);
        QTest::mouseMove(&window(), QPoint(5, 5));
        settle();
        EXPECT_EQ(pixel_at(window(), probe.x(), probe.y()), QColor(QString::fromLatin1(c.face))) << c.name;
        QTest::mouseMove(&window(), centre_of(c.name));
        EXPECT_TRUE(process_events_until(
            [&] { return pixel_at(window(), probe.x(), probe.y()) == QColor(QString::fromLatin1(c.hovered)); }))
            << c.name;
    }
    QTest::mouseMove(&window(), QPoint(5, 5));
    EXPECT_EQ(pixel_at(window(), 10, 10), QColor(QStringLiteral("#F3F4F6")));
    EXPECT_EQ(pixel_at(window(), 30, 30), QColor(QStringLiteral("#70FFAF")));
}

TEST_F(InstallWindowView, LabelsTheTextsForAccessibility) {
    auto label_of = [&](QQuickItem& it) {
        QQmlProperty name(&it, QStringLiteral("Accessible.name"), qmlContext(&it));
        return name.read().toString();
    };
    window().setProperty("progress", 0.125f);
    window().setProperty("statusText", QStringLiteral("正在安装应用与依赖..."));
    const std::pair<const char*, const char*> cases[] = {
        {"brandTitle", "Tovik"},        {"brandSubtitle", "应用安装向导"},
        {"footer", "tovik 包管理"},      {"welcomeTitle", "安装 Ostrax 应用"},
        {"locationTitle", "选择安装位置"}, {"directoryLabel", "安装目录"},
        {"progressLabel", "下载进度"},     {"percentText", "13%"},
        {"statusLine", "正在安装应用与依赖..."}, {"doneTitle", "安装完成"},
        {"doneLabel", "已安装到："},       {"pathText", "/srv/ostrax"},
        {"directoryField", "/srv/ostrax"},
    };
    for (const auto& [name, label] : cases) EXPECT_EQ(label_of(item(name)), QString::fromUtf8(label)) << name;
}

}  // namespace
}  // namespace tovik::ui
