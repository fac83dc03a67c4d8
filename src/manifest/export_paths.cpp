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

namespace {

namespace fs = std::filesystem;

// True when `path` is `base` or lies below it, compared component by component.
bool is_within(const fs::path& base, const fs::path& path) {
    auto part = path.begin();
    for (const fs::path& base_part : base) {
        if (base_part.empty()) continue;  // a trailing separator
        if (part == path.end() || *part != base_part) return false;
        ++part;
    }
    return true;
}

// Where `source` really lies once every link on its way is resolved, when
// that is outside the package directory: a link in the package leading out of
// it. Only metadata is read, never the file.
Result<void> check_resolved_inside(const fs::path& package_dir, const fs::path& source) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(package_dir, ec);
    if (ec) return fail(Error::from_error_code(ec).context("无法解析包目录的真实路径"));
    const fs::path resolved = fs::weakly_canonical(source, ec);
    if (ec) return fail(Error::from_error_code(ec).context("无法解析真实路径"));
    if (!is_within(base, resolved))
        return fail(format_text("符号链接指向包目录之外: {}", to_utf8_lossy(resolved.native())));
    return {};
}

}  // namespace

Result<std::filesystem::path> export_source_path(const std::filesystem::path& package_dir,
                                                 std::string_view export_key) {
    const auto refused = [&](Error reason) {
        return fail(std::move(reason).context(
            format_text("导出路径不在包目录内: {}", escape_control_characters(to_utf8_lossy(export_key)))));
    };
    auto relative = normalize_relative_path(export_key);
    if (!relative) return refused(std::move(relative.error()));
    std::filesystem::path source = package_dir / *relative;
    if (auto inside = check_resolved_inside(package_dir, source); !inside) return refused(std::move(inside.error()));
    return source;
}

bool is_existing_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace tovik
