#include "update/installed_files_sweep.hpp"

#include <sys/stat.h>

#include <string>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "manifest/lock_file.hpp"
#include "update/app_update.hpp"
#include "update/installed_folders.hpp"

namespace tovik {

namespace {

std::string base_folder_of(const PackageLock& record, const std::string& app_dir) {
    if (record.type == "sys") return format_text("{}/libary", app_dir);
    if (record.type == "web") return format_text("{}/web/{}", app_dir, record.name);
    if (record.type == "model") return format_text("{}/models/{}", app_dir, record.name);
    if (record.type == "design_soft") return format_text("{}/apps/{}", app_dir, record.name);
    if (record.type == "design_plugins") return format_text("{}/plugins/{}", app_dir, record.name);
    return app_dir;
}

bool entry_missing(const PackageLock& record, const std::vector<std::string>& entry, const std::string& app_dir) {
    if (entry.size() < 2) return true;
    const std::string& file = entry[1];
    const std::string path = record.type == "app" && is_html_file(file) ? format_text("{}/web/{}", app_dir, file)
                                                                         : format_text("{}/{}", base_folder_of(record, app_dir), file);
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0;
}

}  // namespace

void local_package_files_missing() {
    auto records = read_lock_packages();
    if (!records) return;
    const std::string app_dir = trimmed_app_dir();
    for (const auto& record : *records) {
        for (const auto& entry : record.loader) {
            if (!entry_missing(record, entry, app_dir)) continue;
            print_line(format_text("  本地文件缺失: {}，标记为需要更新", record.name));
            (void)remove_lock_package(record.name);
            break;
        }
    }
}

}  // namespace tovik
