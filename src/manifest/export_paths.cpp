#include "manifest/export_paths.hpp"

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "manifest/path_validation.hpp"

namespace tovik {

std::string strip_leading_dot_slash(std::string_view text) {
    while (text.starts_with("./")) text.remove_prefix(2);
    return std::string(text);
}

std::string_view final_path_component(std::string_view path) {
    for (;;) {
        const std::size_t separator = path.find_last_of("/\\");
        if (separator == std::string_view::npos) return path;
        const std::string_view last = path.substr(separator + 1);
        if (!last.empty() && last != ".") return last;
        path = path.substr(0, separator);
    }
}

Result<std::filesystem::path> export_source_path(const std::filesystem::path& package_dir,
                                                 std::string_view export_key) {
    auto relative = normalize_relative_path(export_key);
    if (!relative) {
        return fail(std::move(relative.error())
                        .context(format_text("导出路径不在包目录内: {}",
                                             escape_control_characters(to_utf8_lossy(export_key)))));
    }
    return package_dir / *relative;
}

bool is_existing_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace tovik
