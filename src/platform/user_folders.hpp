// The user's own folders that installs place files in: the desktop and the
// home (profile) folder.
#pragma once

#include <filesystem>
#include <optional>

namespace tovik::platform {

// The desktop folder: $XDG_DESKTOP_DIR when it is an absolute path, else
// "Desktop" in the home folder; nothing when neither can be determined.
std::optional<std::filesystem::path> desktop_dir();

// The user's home folder ($HOME when it is an absolute path); nothing otherwise.
std::optional<std::filesystem::path> profile_dir();

}  // namespace tovik::platform
