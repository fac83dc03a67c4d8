#include "ui/folder_picker.hpp"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <memory>
#include <system_error>

#include "ui/qt_text.hpp"
#include "ui/signal_relay.hpp"

namespace tovik::ui {

namespace fs = std::filesystem;

namespace {

fs::path local_path(const QUrl& url) { return fs::path(utf8_of(url.toLocalFile())); }

// Where the system has no folder dialog of its own, Qt draws one inside the
// window; null when it draws none.
QObject* drawn_picker(QQuickWindow& parent) {
    QObject* drawn = nullptr;
    for (QObject* child : parent.findChildren<QObject*>()) {
        if (child->inherits("QQuickFolderDialogImpl")) drawn = child;
    }
    return drawn;
}

// The drawn picker's list of the subfolders shown; null when it has none.
QQuickItem* folder_list(QObject& drawn) {
    return drawn.findChild<QQuickItem*>(QStringLiteral("folderDialogListView"));
}

// The field of the drawn picker's path bar where a path is typed (Ctrl+L);
// null when it has none.
QQuickItem* path_field(QObject& drawn) {
    for (QObject* child : drawn.findChildren<QObject*>()) {
        if (child->inherits("QQuickFolderBreadcrumbBar")) return child->property("textField").value<QQuickItem*>();
    }
    return nullptr;
}

// The drawn picker with nothing in its list marked and `taken` as the folder
// "Open" takes; clicking a subfolder still chooses that one.
void mark_nothing(QObject& drawn, QObject& dialog, const QUrl& taken) {
    if (QQuickItem* list = folder_list(drawn)) list->setProperty("currentIndex", -1);
    dialog.setProperty("selectedFolder", taken);
}

// Enter in the path bar's field moves the picker to the folder typed and
// then hides the field. When the move has already taken the focus from the
// field (which hides it), that second step shows it again, its text
// selected, and "Open" stays disabled while the field shows. So once a move
// is done a field still shown is closed as a click elsewhere would close
// it: the list takes the focus.
void close_path_field(QObject& drawn) {
    QQuickItem* field = path_field(drawn);
    if (field == nullptr || !field->isVisible()) return;
    if (QQuickItem* list = folder_list(drawn)) list->forceActiveFocus(Qt::OtherFocusReason);
}

// Whether Qt's drawn picker can go from folder `left` straight to `reached`.
// On each move it marks the subfolder the user came from, which it reads as
// the first name after `reached` in the text of `left`; when only separators
// follow there (`Desktop/` to `Desktop`), it has no name and fails.
bool goes_straight(const QUrl& left, const QUrl& reached) {
    const QString from = left.toLocalFile();
    const QString to = reached.toLocalFile();
    const qsizetype at = from.indexOf(to);
    return at == -1 || !from.mid(at + to.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts).isEmpty();
}

// Turns the drawn picker to `folder` once the path bar has done its part of
// the move; through the folder above `folder` where it cannot go straight
// there.
void turn_to(QObject& drawn, const fs::path& folder) {
    QMetaObject::invokeMethod(
        &drawn,
        [&drawn, folder_url = QUrl::fromLocalFile(path_text(folder)),
         above = QUrl::fromLocalFile(path_text(folder.parent_path()))] {
            const QUrl left = drawn.property("currentFolder").toUrl();
            if (left == folder_url) return;
            if (!goes_straight(left, folder_url)) drawn.setProperty("currentFolder", above);
            drawn.setProperty("currentFolder", folder_url);
        },
        Qt::QueuedConnection);
}

// After each move: nothing marked in the folder reached, which "Open" takes.
// A path typed in the path bar is taken as the bar shows it: made absolute
// and cleaned as text (`Far/../Target` is the `Target` beside `Far`, even
// when `Far` is a link), so the picker moves to that folder and "Open" takes
// it. A file's path typed there moves the picker to the file itself; it goes
// to the file's folder instead, and "Open" takes that folder, never the
// file. The rest waits until the path bar has done its part of the move.
void follow_move(QObject& drawn, QObject& dialog) {
    const QUrl shown = drawn.property("currentFolder").toUrl();
    if (!shown.isLocalFile()) {
        mark_nothing(drawn, dialog, shown);
    } else if (const std::optional<fs::path> folder = nearest_existing_folder(local_path(shown)); !folder) {
        dialog.setProperty("selectedFolder", QUrl());
    } else if (*folder == local_path(shown)) {
        mark_nothing(drawn, dialog, shown);
    } else {
        dialog.setProperty("selectedFolder", QUrl::fromLocalFile(path_text(*folder)));
        turn_to(drawn, *folder);
    }
    QMetaObject::invokeMethod(&drawn, [&drawn] { close_path_field(drawn); }, Qt::QueuedConnection);
}

// The drawn picker keeps its own folder (a new start folder given to the
// dialog is ignored, so it reopened at the parent of the last pick) and
// chooses only a subfolder it lists: its first one whenever it shows a
// folder, the one the user came from after going up, none in an empty
// folder. So it is turned to `shown` itself, with nothing marked and `kept`
// as the folder "Open" takes. Each later move (into a folder, up, along the
// path bar, a path typed there) leaves nothing marked again, and "Open" then
// takes the folder shown, the one the user moved to (see `follow_move`). The
// returned relay follows the moves of this opening; null for a platform
// dialog, which is left as the platform shows it.
SignalRelay* show_the_folder_itself(QQuickWindow& parent, QObject& dialog, const QUrl& shown, const QUrl& kept) {
    QObject* drawn = drawn_picker(parent);
    if (drawn == nullptr) return nullptr;
    drawn->setProperty("currentFolder", shown);
    mark_nothing(*drawn, dialog, kept);
    auto* moves = new SignalRelay(
        [drawn, kept_by = QPointer<QObject>(&dialog)] {
            if (kept_by) follow_move(*drawn, *kept_by);
        },
        drawn);
    QObject::connect(drawn, SIGNAL(currentFolderChanged(QUrl)), moves, SLOT(fire()));
    return moves;
}

// Where the picker for `folder` opens: see `nearest_existing_folder`; with no
// folder named (an empty field), in the current folder, which "Open" then
// takes unless another is clicked.
std::optional<fs::path> folder_to_show(const std::optional<fs::path>& folder) {
    if (folder) return nearest_existing_folder(*folder);
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec) return std::nullopt;
    return current;
}

}  // namespace

std::optional<fs::path> folder_as_shown(const fs::path& folder) {
    std::error_code ec;
    fs::path shown = fs::absolute(folder, ec).lexically_normal();
    if (ec) return std::nullopt;
    if (!shown.has_filename() && shown.has_relative_path()) shown = shown.parent_path();
    return shown;
}

std::optional<fs::path> nearest_existing_folder(const fs::path& folder) {
    std::optional<fs::path> shown = folder_as_shown(folder);
    if (!shown) return std::nullopt;
    fs::path at = std::move(*shown);
    std::error_code ec;
    for (;;) {
        if (fs::is_directory(at, ec)) return at;
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

void open_window_folder_picker(QQuickWindow& parent, const std::optional<fs::path>& folder, FolderChosen chosen) {
    QObject* dialog = parent.findChild<QObject*>(QStringLiteral("folderPicker"));
    if (dialog == nullptr) {
        chosen(std::nullopt);
        return;
    }
    const std::optional<fs::path> shown = folder_to_show(folder);
    const QUrl shown_url = shown ? QUrl::fromLocalFile(path_text(*shown)) : QUrl();
    const QUrl kept_url = folder ? QUrl::fromLocalFile(path_text(*folder)) : shown_url;
    if (shown) dialog->setProperty("currentFolder", shown_url);
    // One answer for this opening; the relays go with it.
    struct Opening {
        FolderChosen chosen;
        std::optional<fs::path> kept;
        QUrl kept_url;
        SignalRelay* accepted = nullptr;
        SignalRelay* rejected = nullptr;
        QPointer<SignalRelay> moves;
        void answer(std::optional<fs::path> folder) {
            if (!chosen) return;
            FolderChosen done = std::move(chosen);
            chosen = nullptr;
            accepted->deleteLater();
            rejected->deleteLater();
            delete moves.data();  // at once: the next opening moves the picker too
            done(std::move(folder));
        }
        // The folder "Open" took: the one the field names, as it names it,
        // unless the user moved or clicked another, which is taken as the
        // picker shows it.
        std::optional<fs::path> taken(const QUrl& selected) const {
            if (kept && selected == kept_url) return kept;
            if (selected.isEmpty()) return fs::path();
            return folder_as_shown(local_path(selected));
        }
    };
    auto opening = std::make_shared<Opening>();
    opening->chosen = std::move(chosen);
    opening->kept = folder;
    opening->kept_url = kept_url;
    opening->accepted = new SignalRelay(
        [opening, dialog] { opening->answer(opening->taken(dialog->property("selectedFolder").toUrl())); }, dialog);
    opening->rejected = new SignalRelay([opening] { opening->answer(std::nullopt); }, dialog);
    QObject::connect(dialog, SIGNAL(accepted()), opening->accepted, SLOT(fire()));
    QObject::connect(dialog, SIGNAL(rejected()), opening->rejected, SLOT(fire()));
    QMetaObject::invokeMethod(dialog, "open");
    if (shown) opening->moves = show_the_folder_itself(parent, *dialog, shown_url, kept_url);
}

}  // namespace tovik::ui
