#include "manifest/export_paths.hpp"

namespace tovik {

std::string strip_leading_dot_slash(std::string_view text) {
    while (text.starts_with("./")) text.remove_prefix(2);
    return std::string(text);
}

std::filesystem::path export_source_path(const std::filesystem::path& package_dir, std::string_view export_key) {
    return package_dir / strip_leading_dot_slash(export_key);
}

bool is_existing_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace tovik
