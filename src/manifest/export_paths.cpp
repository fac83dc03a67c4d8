/*
 * Turns an export key into a source file that lies inside the package directory, and opens that
 * file later. The key is first checked as text, then the joined path is checked again with its
 * links resolved, since a harmless-looking key can still pass through a link. The resolved path
 * and the file's identity are kept in ExportSource, so that opening can insist on the same file.
 * Errors show the path in the package, not the resolved one.
 */
#include "manifest/export_paths.hpp"

#include <cerrno>

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/checked_open.hpp"
#include "files/file_error_context.hpp"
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
        // For "dir/a.txt/." the last piece is ".", so the path is cut to "dir/a.txt" and the next
        // round returns "a.txt". A path of separators alone, such as "/", ends as empty text.
        if (!last.empty() && last != ".") return last;
        path = path.substr(0, separator);
    }
}

namespace {

namespace fs = std::filesystem;

// True when `path` is `base` or lies below it, compared component by component.
bool is_within(const fs::path& base, const fs::path& path) {
    // Whole components are compared, so "/pkg-old/a" is not within "/pkg" although the text begins
    // the same way.
    auto part = path.begin();
    for (const fs::path& base_part : base) {
        if (base_part.empty()) continue;  // a trailing separator
        if (part == path.end() || *part != base_part) return false;
        ++part;
    }
    return true;
}

// Where `source` really lies once every link on its way is resolved; refused
// when that is outside the package directory: a link in the package leading
// out of it. Only metadata is read, never the file.
Result<fs::path> check_resolved_inside(const fs::path& package_dir, const fs::path& source) {
    std::error_code ec;
    // The base is resolved as well; otherwise a package directory reached through a link would not
    // match its own files. The weak form accepts a path whose last parts do not exist, so a
    // missing source passes this check and is reported on opening.
    const fs::path base = fs::weakly_canonical(package_dir, ec);
    if (ec) return fail(Error::from_error_code(ec).context("无法解析包目录的真实路径"));
    const fs::path resolved = fs::weakly_canonical(source, ec);
    if (ec) return fail(Error::from_error_code(ec).context("无法解析真实路径"));
    if (!is_within(base, resolved))
        return fail(format_text("符号链接指向包目录之外: {}", to_utf8_lossy(resolved.native())));
    return resolved;
}

}  // namespace

Result<ExportSource> resolve_export_source(const std::filesystem::path& package_dir, std::string_view export_key) {
    const auto refused = [&](Error reason) {
        return fail(std::move(reason).context(
            format_text("导出路径不在包目录内: {}", escape_control_characters(to_utf8_lossy(export_key)))));
    };
    auto relative = normalize_relative_path(export_key);
    if (!relative) return refused(std::move(relative.error()));
    std::filesystem::path source = package_dir / *relative;
    auto resolved = check_resolved_inside(package_dir, source);
    if (!resolved) return refused(std::move(resolved.error()));
    // Taken from the resolved path right after the check, for open_export_source to compare with
    // what it opens.
    std::optional<FileKey> file = file_key_of(*resolved);
    return ExportSource{std::move(source), std::move(*resolved), file};
}

Result<std::filesystem::path> export_source_path(const std::filesystem::path& package_dir,
                                                 std::string_view export_key) {
    auto source = resolve_export_source(package_dir, export_key);
    if (!source) return fail(std::move(source.error()));
    return std::move(source->path);
}

Result<UniqueFd> open_export_source(const ExportSource& source) {
    // Nothing was there when the source was resolved, so it counts as missing even if a file has
    // appeared since.
    if (!source.file) return fail(wrap_error_open_file(Error::from_errno(ENOENT), source.path));
    auto opened = open_checked_regular_file(source.resolved, *source.file);
    if (opened) return opened;
    Error reason = std::move(opened.error());
    // A folder is reported as a read failure, other causes as an open failure.
    if (reason.detail("os_error") == EISDIR) return fail(wrap_error_read_file(std::move(reason), source.path));
    return fail(wrap_error_open_file(std::move(reason), source.path));
}

bool is_existing_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload gives false instead of throwing when the path cannot be examined.
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace tovik
