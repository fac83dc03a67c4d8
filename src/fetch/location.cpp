/*
 * Tells store keys from HTTP(S) addresses by their prefix and works out the path a download lands
 * on. A destination made from a folder takes its file name from the location, so it can be
 * refused. The working file's path is then derived from that landing path.
 */
#include "fetch/location.hpp"

#include <array>

#include "base/text_format.hpp"
#include "manifest/path_validation.hpp"

namespace tovik {

namespace {
constexpr std::array<std::string_view, 8> kStoreFolders = {
    "app/", "core/", "system/", "webs/", "design_plugins/", "design_soft/", "models/", "large/",
};
}  // namespace

bool is_store_key(std::string_view location) {
    if (location.starts_with("http://") || location.starts_with("https://")) return false;
    for (auto folder : kStoreFolders)
        if (location.starts_with(folder)) return true;
    return false;
}

std::string_view location_request_address(std::string_view location) {
    return location.substr(0, location.find('?'));
}

Result<std::string> download_file_name(std::string_view location) {
    const auto cut = location.substr(0, location.find_first_of("?#"));
    auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    std::string_view name;
    std::size_t end = cut.size();
    do {
        while (end > 0 && is_separator(cut[end - 1])) --end;
        std::size_t start = end;
        while (start > 0 && !is_separator(cut[start - 1])) --start;
        name = cut.substr(start, end - start);
        end = start;
    } while (name == "." && end > 0);
    // A name that is still "." means the text ran out, as with "./.".
    if (name == "." || !validate_file_name(name)) return fail(format_text("无法从位置确定下载文件名: {}", location));
    return std::string(name);
}

Result<std::filesystem::path> DownloadDestination::for_location(std::string_view location) const {
    if (exact_) return path_;
    auto name = download_file_name(location);
    if (!name) return fail(std::move(name.error()));
    return path_ / *name;
}

std::filesystem::path working_file_path(const std::filesystem::path& destination) {
    auto working = destination;
    // Only the last extension goes: "a.tar.gz" becomes "a.tar.part".
    working.replace_extension("part");
    return working;
}

}  // namespace tovik
