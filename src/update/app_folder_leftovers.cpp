/*
 * Clears the working files that dead runs and finished updates leave in an application folder.
 * Both removal functions gather folder paths relative to that folder from lock records, in a set
 * so that a folder shared by several files is visited once. Each path then passes
 * `real_folder_below`, so a folder reached through a link is skipped. The sweep after a package's
 * update turns a working file's name back into the file it was downloading and decides by
 * comparing that file with the old and new records.
 */
#include "update/app_folder_leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fetch/dead_run_leftovers.hpp"
#include "manifest/tool_files.hpp"
#include "update/installed_folders.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// Uses `lstat`, so a link counts as an entry even when its target is gone. A failing call, for
// whatever reason, reads as absent.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// `relative` (components separated by "/") below `app_folder`, when each of
// its components is a real folder, not a link.
std::optional<fs::path> real_folder_below(const fs::path& app_folder, std::string_view relative) {
    fs::path folder = app_folder;
    // Each level is checked in turn, because a single `lstat` on the full path would follow links
    // in the middle: for "web/fonts", first "web", then "web/fonts". An empty `relative` has no
    // components and gives `app_folder` itself, unchecked.
    for (const auto& part : fs::path(relative)) {
        if (part.empty() || part == ".") continue;
        folder /= part;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    }
    return folder;
}

// The folders (relative to the application folder, "" for its top) where
// the package of `record` has its files: its base folder, the folder that is
// its alone, and the folder of each recorded file.
void add_package_folders(const PackageLock& record, std::set<std::string>& folders) {
    if (auto base = installed_base_folder(record.type, record.name)) folders.insert(*base);
    if (auto own = package_folder_path(record.type, record.name)) folders.insert(*own);
    for (const auto& entry : record.loader) {
        // The file's path is the second element of a loader entry; a shorter entry names no file.
        if (entry.size() < 2) continue;
        if (auto file = installed_file_path(record, entry[1])) folders.insert(fs::path(*file).parent_path().string());
    }
}

// The working-file name forms of a download of `file`, with what they stand for.
std::optional<std::string> downloaded_file_of(std::string_view name) {
    if (!name.starts_with('.')) return std::nullopt;
    for (std::string_view suffix : {".tovik-staged", ".part.etag", ".part"}) {
        // At least one character must remain between the leading dot and the suffix.
        // ".a.js.part.etag" has 15 characters and its suffix 10, so 4 are taken from position 1:
        // "a.js". The bare name ".part" yields nothing.
        if (name.size() > 1 + suffix.size() && name.ends_with(suffix))
            return std::string(name.substr(1, name.size() - 1 - suffix.size()));
    }
    return std::nullopt;
}

// `lstat` describes a link itself, so a link fails the regular-file test whatever it points to.
bool own_regular_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && S_ISREG(st.st_mode);
}

// The paths have the form that `joined` builds, relative to the application folder, so the two can
// be compared as text. No record gives an empty set.
std::set<std::string> recorded_files(const std::optional<PackageLock>& record) {
    std::set<std::string> files;
    if (!record) return files;
    for (const auto& entry : record->loader) {
        if (entry.size() < 2) continue;
        if (auto file = installed_file_path(*record, entry[1])) files.insert(*file);
    }
    return files;
}

// The character after the prefix must be "/", so "web/ab" is not within "web/a".
bool within(std::string_view folder, std::string_view outer) {
    return folder == outer || (folder.starts_with(outer) && folder.size() > outer.size() && folder[outer.size()] == '/');
}

// The top folder is "", and a file there must become "a.js", not "/a.js", to match a recorded
// path.
std::string joined(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

}  // namespace

bool holds_application(const fs::path& folder) {
    return entry_exists(folder / tool_files::manifest) || entry_exists(folder / tool_files::installing_marker);
}

void remove_dead_runs_leftovers(const fs::path& app_folder) {
    remove_abandoned_temp_entries();
    remove_abandoned_program_entries(app_folder, tool_files::program_names);
    // The top and "libary" are swept even when the lock file cannot be read; the records only add
    // folders.
    std::set<std::string> folders = {"", "libary"};
    if (auto records = read_lock_packages_in(app_folder))
        for (const auto& record : *records) add_package_folders(record, folders);
    for (const auto& relative : folders)
        if (auto folder = real_folder_below(app_folder, relative)) remove_run_leftovers_in(*folder);
}

void remove_superseded_working_files(const std::optional<PackageLock>& before, const PackageLock& after) {
    const std::set<std::string> kept = recorded_files(after);
    // Holds every file of the old record, including those the new one still has; the test of
    // `kept` in the loop rules these out.
    const std::set<std::string> dropped = recorded_files(before);
    const auto own = package_folder_path(after.type, after.name);
    std::set<std::string> folders;
    if (own) folders.insert(*own);
    for (const auto& file : kept) folders.insert(fs::path(file).parent_path().string());
    for (const auto& file : dropped) folders.insert(fs::path(file).parent_path().string());

    const fs::path app_folder = trimmed_app_dir();
    for (const auto& relative : folders) {
        const auto folder = real_folder_below(app_folder, relative);
        if (!folder) continue;
        const bool package_alone = own && within(relative, *own);
        // Paths are collected first and removed after the walk, since it is unspecified whether a
        // directory iterator notices entries deleted while it runs.
        std::vector<fs::path> superseded;
        std::error_code ec;
        fs::directory_iterator entries(*folder, fs::directory_options::skip_permission_denied, ec);
        // A folder that cannot be opened leaves `ec` set and the loop does not start. An error
        // midway ends the walk, and what was collected until then is still removed.
        for (auto it = std::move(entries); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const auto file = downloaded_file_of(it->path().filename().native());
            if (!file) continue;
            const std::string path = joined(relative, *file);
            // With a.js and b.js recorded before and only a.js after, ".b.js.part" goes and
            // ".a.js.part" stays. A ".c.js.part" that neither record explains goes only where the
            // folder is the package's alone, as elsewhere it may belong to another package.
            if (kept.contains(path) || !(package_alone || dropped.contains(path))) continue;
            if (own_regular_file(it->path())) superseded.push_back(it->path());
        }
        for (const auto& path : superseded) fs::remove(path, ec);
    }
}

}  // namespace tovik
