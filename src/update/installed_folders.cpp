/*
 * Maps a package's type and name to where its files lie. `installed_base_folder` holds the choice
 * by type, and the path functions after it build on that and give relative paths, while the folder
 * helpers before it give paths that start with the application directory. Its empty result means
 * the application directory itself, whereas none means a name that failed validation.
 */
#include "update/installed_folders.hpp"

#include "base/text_format.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/path_validation.hpp"
#include "update/app_update.hpp"

namespace tovik {

std::string trimmed_app_dir() {
    std::string dir = resolve_app_dir().string();
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    // The root "/" becomes empty, so appending "/libary" still gives a single slash.
    return dir;
}

std::string system_library_folder() { return trimmed_app_dir() + "/libary"; }

std::string web_package_folder(std::string_view name) { return format_text("{}/web/{}", trimmed_app_dir(), name); }

std::string model_package_folder(std::string_view name) { return format_text("{}/models/{}", trimmed_app_dir(), name); }

std::optional<std::string> installed_base_folder(std::string_view type, std::string_view name) {
    // The name is not validated here because it does not enter the path: system libraries share
    // one folder.
    if (type == "sys") return std::string("libary");
    std::string_view folder;
    if (type == "web") folder = "web";
    else if (type == "model") folder = "models";
    else if (type == "design_soft") folder = "apps";
    else if (type == "design_plugins") folder = "plugins";
    else return std::string();
    if (!validate_package_name(name)) return std::nullopt;
    return format_text("{}/{}", folder, name);
}

std::optional<std::string> package_folder_path(std::string_view type, std::string_view name) {
    if (type != "sys") {
        auto folder = installed_base_folder(type, name);
        if (!folder || folder->empty()) return std::nullopt;
        return folder;
    }
    // Here the name does enter the path, so it is validated.
    if (!validate_package_name(name)) return std::nullopt;
    return format_text("libary/{}", name);
}

std::optional<std::string> package_file_path(std::string_view type, std::string_view name, std::string_view file) {
    auto relative = normalize_relative_path(file);
    if (!relative) return std::nullopt;
    // Tested before the base folder is used: "index.html" of the application goes to
    // "web/index.html", while its other files stay at the top.
    if (type == "app" && is_html_file(*relative)) return "web/" + *relative;
    auto base = installed_base_folder(type, name);
    if (!base) return std::nullopt;
    return base->empty() ? *relative : format_text("{}/{}", *base, *relative);
}

std::optional<std::string> installed_file_path(const PackageLock& record, std::string_view file) {
    return package_file_path(record.type, record.name, file);
}

}  // namespace tovik
