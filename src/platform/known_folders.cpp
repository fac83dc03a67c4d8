#include "platform/known_folders.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/text_file.hpp"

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

// The folder a quoted value of user-dirs.dirs names: "$HOME/…" or an
// absolute path, with "\" taking the next character as it is. Anything else
// (no quotes, other variables, a relative path) names none.
std::optional<std::filesystem::path> user_dirs_value(std::string_view value) {
    if (value.empty() || value.front() != '"') return std::nullopt;
    std::string text;
    bool closed = false;
    for (std::size_t i = 1; i < value.size(); ++i) {
        char ch = value[i];
        if (ch == '"') {
            closed = true;
            break;
        }
        if (ch == '\\' && i + 1 < value.size()) ch = value[++i];
        text.push_back(ch);
    }
    if (!closed) return std::nullopt;
    constexpr std::string_view home_prefix = "$HOME/";
    if (text.starts_with(home_prefix)) {
        auto home = profile_dir();
        if (!home) return std::nullopt;
        return *home / text.substr(home_prefix.size());
    }
    if (text.starts_with('/')) return std::filesystem::path(text);
    return std::nullopt;
}

// The desktop that the desktop session keeps in user-dirs.dirs of the user's
// settings folder; the last usable XDG_DESKTOP_DIR line counts, as when the
// file is read by a shell.
std::optional<std::filesystem::path> user_dirs_desktop() {
    auto config = roaming_app_data_dir();
    if (!config) return std::nullopt;
    // Read as a document: a FIFO or a device there is never waited on nor
    // read without end, and a file that cannot be read names no desktop.
    auto text = read_utf8_file(*config / "user-dirs.dirs");
    if (!text) return std::nullopt;
    constexpr std::string_view key = "XDG_DESKTOP_DIR=";
    std::optional<std::filesystem::path> desktop;
    for (std::string_view lines = *text; !lines.empty();) {
        const auto end = std::min(lines.find('\n'), lines.size());
        std::string_view rest = lines.substr(0, end);
        lines.remove_prefix(std::min(end + 1, lines.size()));
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (!rest.starts_with(key)) continue;
        if (auto named = user_dirs_value(rest.substr(key.size()))) desktop = std::move(named);
    }
    return desktop;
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
    if (auto desktop = user_dirs_desktop()) return desktop;
    if (auto home = profile_dir()) return *home / "Desktop";
    return std::nullopt;
}

std::optional<std::filesystem::path> user_program_dir() {
    if (auto home = profile_dir()) return *home / ".local" / "bin";
    return std::nullopt;
}

std::optional<std::filesystem::path> profile_dir() { return absolute_env_path("HOME"); }

}  // namespace tovik::platform
