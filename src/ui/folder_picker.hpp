// The folder picker of the install window: the window's own modal folder
// dialog, opened over it (never behind the always-on-top window).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

class QQuickWindow;

namespace tovik::ui {

// The chosen folder, or none when the picker was cancelled.
using FolderChosen = std::function<void(std::optional<std::filesystem::path> folder)>;

// Opens a folder picker as a modal child of `parent`, starting in `start`
// when given (which is then also the folder it chooses unless the user picks
// another), and answers `chosen` once when it closes.
using FolderPicker =
    std::function<void(QQuickWindow& parent, const std::optional<std::filesystem::path>& start, FolderChosen chosen)>;

// The picker the window description holds (its object "folderPicker"); with
// none, the answer is a cancel at once.
void open_window_folder_picker(QQuickWindow& parent, const std::optional<std::filesystem::path>& start,
                               FolderChosen chosen);

}  // namespace tovik::ui
