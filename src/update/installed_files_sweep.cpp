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

// The names of the records, in file order, one of whose files is missing.
std::vector<std::string> packages_missing_files(const std::vector<PackageLock>& records) {
    const std::string app_dir = trimmed_app_dir();
    std::vector<std::string> names;
    for (const auto& record : records) {
        const bool missing = std::ranges::any_of(
            record.loader, [&](const std::vector<std::string>& entry) { return entry_missing(record, entry, app_dir); });
        if (missing) names.push_back(record.name);
    }
    return names;
}

// Prints the line of each package and, when `write`, removes its records from tovik.lock.
void mark_missing(const std::vector<std::string>& names, bool write) {
    for (const auto& name : names) {
        print_line(format_text("  本地文件缺失: {}，标记为需要更新", name));
        if (write) (void)remove_lock_package(name);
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
    auto names = packages_missing_files(*records);
    if (names.empty()) return std::move(*records);
    // The check waits for no run: while one holds the folder, it writes nothing.
    const auto lock = FolderRunLock::acquire_for_write(pinned_app_dir().value_or(std::filesystem::path(".")));
    // A run that held the folder until now may have put the files back and
    // written tovik.lock since it was read: what is removed is decided on
    // the lock file as it is under the lock.
    if (lock) {
        records = read_lock_packages();
        if (!records) return {};
        names = packages_missing_files(*records);
    }
    mark_missing(names, lock.has_value());
    // As `remove_lock_package` removes them: every record whose name or uuid is one of the names.
    std::erase_if(*records, [&](const PackageLock& record) {
        return std::ranges::any_of(names, [&](const std::string& name) {
            return record.name == name || (record.uuid && *record.uuid == name);
        });
    });
    return std::move(*records);
}

}  // namespace tovik
