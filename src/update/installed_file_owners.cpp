/*
 * Decides from the lock records whether a package may write given paths of the application folder.
 * The constructor turns the records into two lists of comparable paths, files and package folders;
 * `refusal` tests a path against the tool's own names, then the folders, then the files.
 * `check_package_files` runs the whole sequence: takeover check, owners built from its result,
 * files placed, paths checked. Both sides of a comparison must have gone through
 * `comparable_path`, otherwise a difference in case would hide an owner.
 */
#include "update/installed_file_owners.hpp"

#include <algorithm>
#include <array>

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/tool_files.hpp"
#include "update/installed_folders.hpp"
#include "update/lock_record_takeover.hpp"
#include "update/plugin_library_registration.hpp"
#include "update/system_library_files.hpp"

namespace tovik {

namespace {

constexpr std::array<std::string_view, 5> layout_folders = {"libary", "web", "models", "plugins", "apps"};

bool is_layout_folder(std::string_view name) {
    return std::find(layout_folders.begin(), layout_folders.end(), name) != layout_folders.end();
}

// The result has at least one part, since an empty path gives one empty part; `refusal` relies on
// this when it calls `front()`. The parts are views into `path`, which must outlive them.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// `inner` is `outer` itself or lies below it.
bool at_or_below(std::string_view inner, std::string_view outer) {
    // The slash keeps "web/site2" from counting as below "web/site"; the size test comes first so
    // that the index is in range.
    return inner == outer || (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

// The copy under the loader's name ("libary/bin/libz.dll" beside
// "libary/bin/libz.so") that a system library's loader entry owns: the one its
// third text names as made by its install, none when that text is empty. An
// entry recorded before installs told (two texts) keeps the copy its file
// would have.
std::optional<std::string> owned_loader_name_copy(const PackageLock& record, const std::vector<std::string>& entry,
                                                  const std::string& library_path) {
    if (entry.size() < 3) return loader_name_copy_path(library_path);
    if (entry[2].empty()) return std::nullopt;
    return installed_file_path(record, entry[2]);
}

}  // namespace

std::string comparable_path(std::string_view path) {
    std::string key;
    for (std::string_view part : components_of(path)) {
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
        // A part made only of dots and spaces is dropped, not resolved: "a/../b" gives "a/b".
        if (part.empty()) continue;
        if (!key.empty()) key += '/';
        key += fold_case_simple(part);
    }
    return key;
}

std::string FileRefusal::message(std::string_view package, std::string_view path) const {
    switch (reason) {
        case Reason::tool_file: return format_text("包 {} 的文件 {} 是 tovik 自己的文件，已拒绝安装", package, path);
        case Reason::tool_folder: return format_text("包 {} 的文件 {} 是 tovik 使用的目录，已拒绝安装", package, path);
        case Reason::owned: break;
    }
    // Reached for `owned` only, the one reason that fills `owner`.
    return format_text("包 {} 的文件 {} 属于包 {}，已拒绝安装", package, path, owner);
}

InstalledFileOwners::InstalledFileOwners(const std::vector<PackageLock>& records) {
    std::vector<OwnedPath> copies;
    for (const auto& record : records) {
        // A type without a folder of its own, such as "app", adds nothing here; its files are
        // still listed below.
        if (auto folder = package_folder_path(record.type, record.name))
            folders_.push_back({comparable_path(*folder), record.name, record.type, false});
        for (const auto& entry : record.loader) {
            // The second text of an entry names the file; an entry without it, or whose path
            // cannot be placed, claims nothing.
            if (entry.size() < 2) continue;
            const auto path = installed_file_path(record, entry[1]);
            if (!path) continue;
            files_.push_back({comparable_path(*path), record.name, record.type, false});
            // Such a library is claimed in two places: "bin/x.so" of plugin "p" holds both
            // "plugins/p/bin/x.so" and "libary/x.so".
            if (record.type == "design_plugins" && is_plugin_library_file(entry[1]))
                files_.push_back({comparable_path(format_text("libary/{}", final_path_component(*path))), record.name,
                                  record.type, false});
            if (record.type == "sys")
                if (auto copy = owned_loader_name_copy(record, entry, *path))
                    copies.push_back({comparable_path(*copy), record.name, record.type, true});
        }
    }
    // Listed after every file a record names as its own, so that such an owner is the one a refusal names.
    files_.insert(files_.end(), copies.begin(), copies.end());
}

std::optional<FileRefusal> InstalledFileOwners::refusal(std::string_view package, std::string_view type,
                                                        std::string_view path) const {
    // Kept in a variable because `parts` are views into it.
    const std::string lower = comparable_path(path);
    const auto parts = components_of(lower);
    // The first test takes the top component rather than the whole path, so a path below a tool
    // file's name is refused too.
    if (tool_files::is_tool_file_name(parts.front()) ||
        std::any_of(parts.begin(), parts.end(), [](std::string_view part) { return tool_files::is_tool_working_name(part); }))
        return FileRefusal{FileRefusal::Reason::tool_file, {}};
    if (parts.size() == 1 && is_layout_folder(parts.front())) return FileRefusal{FileRefusal::Reason::tool_folder, {}};

    // The folder holds one application, whose store manifest may rename it: its records under older names are its own.
    const auto own = [&](const OwnedPath& owned) {
        // The type counts as well as the name: a web package and a model of one name are different
        // owners.
        return owned.type == type && (owned.owner == package || type == "app");
    };
    if (parts.size() >= 2 && is_layout_folder(parts.front())) {
        // "web/site/a/b.html" gives "web/site". A file straight in "libary" gives its own path, so
        // "libary/foo" is refused while another system library named "foo" is recorded.
        const std::string folder = format_text("{}/{}", parts[0], parts[1]);
        const auto own_folder = package_folder_path(type, package);
        const bool is_own_folder = own_folder && comparable_path(*own_folder) == folder;
        for (const auto& owned : folders_) {
            if (owned.path != folder || own(owned)) continue;
            return FileRefusal{FileRefusal::Reason::owned, owned.owner};
        }
        // Only the folder's own name is refused, since a file there would stand where the
        // package's folder belongs; paths below it go on to the file test.
        if (parts.size() == 2 && is_own_folder) return FileRefusal{FileRefusal::Reason::tool_folder, {}};
    }

    // A package may replace its own earlier files, also one that an earlier fault let another record list; a
    // loader-name copy gives way to a package that lists the name as its own file.
    const bool own_file = std::any_of(files_.begin(), files_.end(), [&](const OwnedPath& owned) {
        // A copy gives no claim: a package that only made "libary/bin/libz.dll" as a loader copy
        // is still refused it when another record lists that file as its own.
        return own(owned) && !owned.loader_name_copy && owned.path == lower;
    });
    for (const auto& owned : files_) {
        // The exemption holds for the equal path only; another package's file above or below it
        // still refuses.
        if (own(owned) || (own_file && owned.path == lower)) continue;
        // Both directions count, because one name cannot be a file and a folder at once: a
        // recorded "libary/x/y.so" refuses "libary/x" as well as "libary/x/y.so/z".
        if (at_or_below(lower, owned.path) || at_or_below(owned.path, lower))
            return FileRefusal{FileRefusal::Reason::owned, owned.owner};
    }
    return std::nullopt;
}

Result<void> InstalledFileOwners::check(std::string_view package, std::string_view type,
                                        const std::vector<std::string>& paths) const {
    // The message shows the path as it was given, not its folded form.
    for (const auto& path : paths)
        if (auto refused = refusal(package, type, path)) return fail(refused->message(package, path));
    return {};
}

Result<InstalledFileOwners> check_package_files(std::string_view package, std::string_view type,
                                                const std::optional<std::string>& uuid,
                                                const std::vector<std::string>& files,
                                                const std::vector<std::string>& paths) {
    auto records = read_lock_packages();
    // An unreadable lock file fails the check instead of passing as a folder without owners.
    if (!records) return fail(std::move(records.error()));
    return check_package_files(*records, package, type, uuid, files, paths);
}

Result<InstalledFileOwners> check_package_files(const std::vector<PackageLock>& records, std::string_view package,
                                                std::string_view type, const std::optional<std::string>& uuid,
                                                const std::vector<std::string>& files,
                                                const std::vector<std::string>& paths) {
    // The owners are built from the list this returns, not from `records`; using `records` below
    // would ignore what the takeover check decided.
    auto owning = check_record_takeover(package, type, uuid, records);
    if (!owning) return fail(std::move(owning.error()));
    const InstalledFileOwners owners(*owning);
    std::vector<std::string> all;
    for (const auto& file : files) {
        // Brings an export into the form of the recorded paths: "a.js" of web package "site" is
        // checked as "web/site/a.js". One file that cannot be placed fails the whole package.
        auto path = package_file_path(type, package, file);
        if (!path) return fail(format_text("不支持的导出目标路径（禁止绝对路径、盘符与 ..）: {}", file));
        all.push_back(std::move(*path));
    }
    // These are already relative to the application directory, so they skip the placing.
    all.insert(all.end(), paths.begin(), paths.end());
    if (auto allowed = owners.check(package, type, all); !allowed) return fail(std::move(allowed.error()));
    return owners;
}

}  // namespace tovik
