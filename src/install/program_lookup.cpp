#include "install/program_lookup.hpp"

#include <array>
#include <string_view>
#include <system_error>

#include "base/unicode_text.hpp"
#include "platform/known_folders.hpp"

namespace tovik {

std::optional<std::filesystem::path> find_tool_executable(const std::filesystem::path& dir) {
    constexpr std::array<std::string_view, 5> names = {"tovik", "tovik.exe", "tovik.bin", "tovik.arm", "tovik.app"};
    for (std::string_view name : names) {
        const std::filesystem::path candidate = dir / name;
        std::error_code ec;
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
