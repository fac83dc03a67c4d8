/*
 * Finds the tool inside a directory and picks the default install folder, each by taking the first
 * candidate that fits.
 */
#include "install/program_lookup.hpp"

#include <string_view>
#include <system_error>

#include "base/unicode_text.hpp"
#include "manifest/tool_files.hpp"
#include "platform/known_folders.hpp"

namespace tovik {

std::optional<std::filesystem::path> find_tool_executable(const std::filesystem::path& dir) {
    for (std::string_view name : tool_files::program_names) {
        const std::filesystem::path candidate = dir / name;
        std::error_code ec;
        // With the error code passed, a name that is missing or cannot be examined is passed over
        // instead of throwing.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string default_install_dir() {
    std::filesystem::path dir;
    if (auto local = platform::local_app_data_dir()) dir = *local / "Programs" / "Ostrax";
    else if (auto profile = platform::profile_dir()) dir = *profile / "ostrax";
    else dir = "ostrax";
    return to_utf8_lossy(dir.native());
}

}  // namespace tovik
