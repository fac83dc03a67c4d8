#include "fetch/location.hpp"

#include <array>

#include "base/text_format.hpp"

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

std::string location_file_name(std::string_view location) {
    const auto cut = location.substr(0, location.find_first_of("?#"));
    const auto slash = cut.rfind('/');
    const auto last = slash == std::string_view::npos ? cut : cut.substr(slash + 1);
    return std::string(last.empty() ? location : last);
}

Result<std::string> download_file_name(std::string_view location) {
    auto name = location_file_name(location);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        return fail(format_text("无法从位置确定下载文件名: {}", location));
    return name;
}

std::filesystem::path working_file_path(const std::filesystem::path& destination) {
    auto working = destination;
    working.replace_extension("part");
    return working;
}

}  // namespace tovik
