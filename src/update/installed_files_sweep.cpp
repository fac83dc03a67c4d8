#include "update/installed_files_sweep.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "manifest/app_dir.hpp"
#include "update/folder_run_lock.hpp"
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

// The records, in file order, one of whose files is missing.
std::vector<PackageLock> packages_missing_files(const std::vector<PackageLock>& records) {
    const std::string app_dir = trimmed_app_dir();
    std::vector<PackageLock> missing;
    for (const auto& record : records) {
        if (std::ranges::any_of(record.loader, [&](const std::vector<std::string>& entry) {
                return entry_missing(record, entry, app_dir);
            }))
            missing.push_back(record);
    }
    return missing;
}

// Whether `record` is one of `missing`'s packages: its name under its type (a
// record of the name under another type is another package's).
bool among(const std::vector<PackageLock>& missing, const PackageLock& record) {
    return std::ranges::any_of(missing, [&](const PackageLock& package) {
        return package.name == record.name && package.type == record.type;
    });
}

// Prints the line of each package and, when `write`, removes its records from tovik.lock.
void mark_missing(const std::vector<PackageLock>& missing, bool write) {
    for (const auto& package : missing) {
        print_line(format_text("  本地文件缺失: {}，标记为需要更新", package.name));
        if (write) (void)remove_lock_package(package.name, package.type);
    }
}

}  // namespace

void local_package_files_missing() {
    auto records = read_lock_packages();
    if (!records) return;
    mark_missing(packages_missing_files(*records), true);
}

std::vector<PackageLock> lock_records_without_missing_files() {
    auto records = read_lock_packages();
    if (!records) return {};
    auto missing = packages_missing_files(*records);
    if (missing.empty()) return std::move(*records);
    // The check waits for no run: while one holds the folder, it writes nothing.
    const auto lock = FolderRunLock::acquire_for_write(pinned_app_dir().value_or(std::filesystem::path(".")));
    // A run that held the folder until now may have put the files back and
    // written tovik.lock since it was read: what is removed is decided on
    // the lock file as it is under the lock.
    if (lock) {
        records = read_lock_packages();
        if (!records) return {};
        missing = packages_missing_files(*records);
    }
    mark_missing(missing, lock.has_value());
    std::erase_if(*records, [&](const PackageLock& record) { return among(missing, record); });
    return std::move(*records);
}

}  // namespace tovik
