#include "platform/known_folders.hpp"

#include <cstdlib>

namespace tovik::platform {

namespace {
// An absolute path from the environment; relative or empty values do not count.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}
}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
    if (auto config_home = absolute_env_path("XDG_CONFIG_HOME")) return config_home;
    if (auto home = absolute_env_path("HOME")) return *home / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data_dir() {
    if (auto data_home = absolute_env_path("XDG_DATA_HOME")) return data_home;
    if (auto home = absolute_env_path("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> desktop_dir() {
    if (auto desktop = absolute_env_path("XDG_DESKTOP_DIR")) return desktop;
    if (auto home = profile_dir()) return *home / "Desktop";
    return std::nullopt;
}

std::optional<std::filesystem::path> profile_dir() { return absolute_env_path("HOME"); }

}  // namespace tovik::platform
