#include "update/installed_folders.hpp"

#include "base/text_format.hpp"
#include "manifest/app_dir.hpp"

namespace tovik {

std::string trimmed_app_dir() {
    std::string dir = resolve_app_dir().string();
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string system_library_folder() { return trimmed_app_dir() + "/libary"; }

std::string web_package_folder(std::string_view name) { return format_text("{}/web/{}", trimmed_app_dir(), name); }

std::string model_package_folder(std::string_view name) { return format_text("{}/models/{}", trimmed_app_dir(), name); }

}  // namespace tovik
