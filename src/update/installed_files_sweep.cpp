#include "update/installed_files_sweep.hpp"

#include <sys/stat.h>

#include <string>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "manifest/lock_file.hpp"
#include "update/installed_folders.hpp"

namespace tovik {

namespace {

// An entry counts as missing when it names no file, or no safe path, or when
// the file's metadata cannot be read. The path is the one the installer wrote.
bool entry_missing(const PackageLock& record, const std::vector<std::string>& entry, const std::string& app_dir) {
    if (entry.size() < 2) return true;
    const auto relative = installed_file_path(record, entry[1]);
    if (!relative) return true;
    const std::string path = format_text("{}/{}", app_dir, *relative);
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
