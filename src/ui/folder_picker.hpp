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

// Opens a folder picker as a modal child of `parent` for `folder` (the folder
// the field names, when it names one) and answers `chosen` once when it
// closes. It opens in `folder`, or, while that does not exist yet, in the
// nearest folder above it that does; nothing there is marked, and "Open"
// takes `folder` itself unless the user clicks another. With no folder named,
// it opens in the current folder, which "Open" takes unless another is
// clicked. After the user moves (into a folder, up, along the path bar, to
// a path typed there), nothing is marked in the folder reached and "Open"
// takes that folder unless a subfolder is clicked; a path typed there is
// taken as the picker shows it (`folder_as_shown`), and a file's path moves
// the picker to the file's folder, so "Open" never takes a file.
using FolderPicker =
    std::function<void(QQuickWindow& parent, const std::optional<std::filesystem::path>& folder, FolderChosen chosen)>;

// `folder` as the picker shows it: made absolute from the current folder
// and cleaned as text (`.`, `..` and a closing separator removed without
// following links, so a link stays a link in it); none when the current
// folder is unknown.
std::optional<std::filesystem::path> folder_as_shown(const std::filesystem::path& folder);

// The folder a picker for `folder` opens in: `folder` when it is one, else
// the nearest folder above it that exists; none when not even the root does.
std::optional<std::filesystem::path> nearest_existing_folder(const std::filesystem::path& folder);

// The picker the window description holds (its object "folderPicker"); with
// none, the answer is a cancel at once.
void open_window_folder_picker(QQuickWindow& parent, const std::optional<std::filesystem::path>& folder,
                               FolderChosen chosen);

}  // namespace tovik::ui
