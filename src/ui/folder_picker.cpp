#include "ui/folder_picker.hpp"

#include <QPointer>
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

// The drawn picker with nothing in its list marked and `taken` as the folder
// "Open" takes; clicking a subfolder still chooses that one.
void mark_nothing(QObject& drawn, QObject& dialog, const QUrl& taken) {
    if (QObject* list = drawn.findChild<QObject*>(QStringLiteral("folderDialogListView"))) {
        list->setProperty("currentIndex", -1);
    }
    dialog.setProperty("selectedFolder", taken);
}

// The drawn picker keeps its own folder (a new start folder given to the
// dialog is ignored, so it reopened at the parent of the last pick) and
// chooses only a subfolder it lists: its first one whenever it shows a
// folder, the one the user came from after going up, none in an empty
// folder. So it is turned to `shown` itself, with nothing marked and `kept`
// as the folder "Open" takes. Each later move (into a folder, up, along the
// path bar) leaves nothing marked again, and "Open" then takes the folder
// shown, the one the user moved to. The returned relay follows the moves of
// this opening; null for a platform dialog, which is left as the platform
// shows it.
SignalRelay* show_the_folder_itself(QQuickWindow& parent, QObject& dialog, const QUrl& shown, const QUrl& kept) {
    QObject* drawn = drawn_picker(parent);
    if (drawn == nullptr) return nullptr;
    drawn->setProperty("currentFolder", shown);
    mark_nothing(*drawn, dialog, kept);
    auto* moves = new SignalRelay(
        [drawn, kept_by = QPointer<QObject>(&dialog)] {
            if (kept_by) mark_nothing(*drawn, *kept_by, drawn->property("currentFolder").toUrl());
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

std::optional<fs::path> nearest_existing_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path at = fs::absolute(folder, ec).lexically_normal();
    if (ec) return std::nullopt;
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
        // unless the user moved or clicked another.
        std::optional<fs::path> taken(const QUrl& selected) const {
            if (kept && selected == kept_url) return kept;
            return local_path(selected);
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
