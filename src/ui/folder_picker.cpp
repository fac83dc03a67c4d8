#include "ui/folder_picker.hpp"

#include <QQuickWindow>
#include <QUrl>
#include <memory>

#include "ui/qt_text.hpp"
#include "ui/signal_relay.hpp"

namespace tovik::ui {

namespace {

std::filesystem::path local_path(const QUrl& url) { return std::filesystem::path(utf8_of(url.toLocalFile())); }

}  // namespace

void open_window_folder_picker(QQuickWindow& parent, const std::optional<std::filesystem::path>& start,
                               FolderChosen chosen) {
    QObject* dialog = parent.findChild<QObject*>(QStringLiteral("folderPicker"));
    if (dialog == nullptr) {
        chosen(std::nullopt);
        return;
    }
    if (start) {
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(path_text(*start)));
    }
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
}

}  // namespace tovik::ui
