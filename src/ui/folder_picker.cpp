#include "ui/folder_picker.hpp"

#include <QQuickWindow>
#include <QUrl>
#include <memory>

#include "ui/qt_text.hpp"
#include "ui/signal_relay.hpp"

namespace tovik::ui {

namespace {

std::filesystem::path local_path(const QUrl& url) { return std::filesystem::path(utf8_of(url.toLocalFile())); }

// Where the system has no folder dialog of its own, Qt draws one inside the
// window. Once shown, that one keeps its own folder (a new start folder given
// to the dialog is ignored, so it reopened at the parent of the last pick)
// and chooses only a subfolder it lists (its first one at once; none in an
// empty folder). So it is turned to `start` itself, with nothing in its list
// marked and `start` as the folder "Open" takes; clicking a subfolder still
// chooses that one. A platform dialog is left as the platform shows it.
void show_the_folder_itself(QQuickWindow& parent, QObject& dialog, const QUrl& start) {
    QObject* drawn = nullptr;
    for (QObject* child : parent.findChildren<QObject*>()) {
        if (child->inherits("QQuickFolderDialogImpl")) drawn = child;
    }
    if (drawn == nullptr) return;
    drawn->setProperty("currentFolder", start);
    if (QObject* list = drawn->findChild<QObject*>(QStringLiteral("folderDialogListView"))) {
        list->setProperty("currentIndex", -1);
    }
    dialog.setProperty("selectedFolder", start);
}

}  // namespace

void open_window_folder_picker(QQuickWindow& parent, const std::optional<std::filesystem::path>& start,
                               FolderChosen chosen) {
    QObject* dialog = parent.findChild<QObject*>(QStringLiteral("folderPicker"));
    if (dialog == nullptr) {
        chosen(std::nullopt);
        return;
    }
    const QUrl start_url = start ? QUrl::fromLocalFile(path_text(*start)) : QUrl();
    if (start) dialog->setProperty("currentFolder", start_url);
    // One answer for this opening; the relays go with it.
    struct Opening {
        FolderChosen chosen;
        SignalRelay* accepted = nullptr;
        SignalRelay* rejected = nullptr;
        void answer(std::optional<std::filesystem::path> folder) {
            if (!chosen) return;
            FolderChosen done = std::move(chosen);
            chosen = nullptr;
            accepted->deleteLater();
            rejected->deleteLater();
            done(std::move(folder));
        }
    };
    auto opening = std::make_shared<Opening>();
    opening->chosen = std::move(chosen);
    opening->accepted = new SignalRelay(
        [opening, dialog] { opening->answer(local_path(dialog->property("selectedFolder").toUrl())); }, dialog);
    opening->rejected = new SignalRelay([opening] { opening->answer(std::nullopt); }, dialog);
    QObject::connect(dialog, SIGNAL(accepted()), opening->accepted, SLOT(fire()));
    QObject::connect(dialog, SIGNAL(rejected()), opening->rejected, SLOT(fire()));
    QMetaObject::invokeMethod(dialog, "open");
    if (start) show_the_folder_itself(parent, *dialog, start_url);
}

}  // namespace tovik::ui
