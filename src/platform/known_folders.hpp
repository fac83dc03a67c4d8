// The user's folders the tool keeps its files in.
#pragma once

#include <filesystem>
#include <optional>

namespace tovik::platform {

// The per-user folder for settings that follow the user ($XDG_CONFIG_HOME,
// else ~/.config); nothing when neither can be determined.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The per-user folder for data that stays on this machine ($XDG_DATA_HOME,
// else ~/.local/share); nothing when neither can be determined.
std::optional<std::filesystem::path> local_app_data_dir();

// The desktop folder: $XDG_DESKTOP_DIR when it is an absolute path, else the
// one the XDG_DESKTOP_DIR line of user-dirs.dirs in the settings folder names
// (a quoted "$HOME/…" or absolute path; another value is ignored), else
// "Desktop" in the home folder; nothing when none can be determined.
std::optional<std::filesystem::path> desktop_dir();

// The user's own folder for programs run by name (~/.local/bin), which the
// login profile puts on PATH when it exists; nothing without a home folder.
std::optional<std::filesystem::path> user_program_dir();

// The user's home (profile) folder: $HOME when it is an absolute path.
std::optional<std::filesystem::path> profile_dir();

}  // namespace tovik::platform
