/*
 * Keeps the unfinished-install marker as one text file: the application's name, a line break, then
 * the lock records as JSON. Both queries go through read_marker, so a missing or unreadable file
 * counts as no marker, and the name is compared before the records are used. A failed write is
 * reported, while a failed removal is swallowed.
 */
#include "install/install_marker.hpp"

#include <system_error>

#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"

namespace tovik {

namespace {

struct Marker {
    std::string app_name;
    std::string lock_text;
};

std::optional<Marker> read_marker(const std::filesystem::path& install_dir) {
    auto text = read_utf8_file(install_dir / install_marker_file_name);
    if (!text) return std::nullopt;
    const auto line_end = text->find('\n');
    // Without a line break the whole text is the name and the records are empty text, so such a
    // marker can still match by name.
    if (line_end == std::string::npos) return Marker{*text, {}};
    return Marker{text->substr(0, line_end), text->substr(line_end + 1)};
}

}  // namespace

bool install_marker_names(const std::filesystem::path& install_dir, std::string_view app_name) {
    auto marker = read_marker(install_dir);
    return marker && marker->app_name == app_name;
}

std::optional<std::vector<PackageLock>> unfinished_install_lock_before(const std::filesystem::path& install_dir,
                                                                       std::string_view app_name) {
    auto marker = read_marker(install_dir);
    if (!marker || marker->app_name != app_name) return std::nullopt;
    auto lock = parse_lock_json(marker->lock_text);
    // Records that do not parse give none, which differs from an empty list: that one says the
    // folder held no records before the install.
    if (!lock) return std::nullopt;
    return std::move(lock->package);
}

Result<void> write_install_marker(const std::filesystem::path& install_dir, std::string_view app_name,
                                  const std::vector<PackageLock>& lock_before) {
    const auto path = install_dir / install_marker_file_name;
    const std::string text = format_text("{}\n{}", app_name, lock_to_pretty_json(TovikLock{lock_before}));
    if (auto written = write_file_replacing_unfollowed(path, text); !written)
        return fail(std::move(written.error()).context(format_text("写入 {} 失败", display_path(path))));
    return {};
}

void remove_install_marker(const std::filesystem::path& install_dir) {
    std::error_code ignored;
    std::filesystem::remove(install_dir / install_marker_file_name, ignored);
}

}  // namespace tovik
