// The application's own update step: compare its lock record with its store
// manifest "app/{name}/tovik.json", download the platform's exports into the
// application directory (HTML pages into its `web` folder), rewrite the local
// tovik.json from the store's manifest and record the application in tovik.lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/tovik_config.hpp"
#include "update/package_update_frame.hpp"

namespace tovik {

// Succeeds also when there is nothing to do. Offline, a lock record that
// names the manifest's version ends the step without reading the store.
// An export whose `file` would leave the application directory (absolute, a
// drive or root, a ".." component) is refused before anything is downloaded.
// Files first, then tovik.json, then the lock record.
Result<void> update_app(std::string_view name, std::string_view local_version, bool online,
                        const CancellationToken& token = CancellationToken::none());

// What the step checks of the store manifest of a newer application before
// it writes anything (its name, a program of another platform, export
// targets, the digests of programs, whose files are whose), against
// `records`, tovik.lock as it stands then: the loader entries its record
// would list, or the step's own failure.
Result<PlannedLoader> plan_app_release(std::string_view name, const TovikConfig& manifest,
                                       const std::vector<PackageLock>& records);

// True only when the store answered that the application's manifest does
// not exist (a missing key). An unreachable store, a denied request, a
// missing bucket or any later failure of the step is not "not published".
bool is_not_published_error(const Error& error);

// True when the last component's extension is "htm" or "html" (any case).
bool is_html_file(std::string_view path);

struct ExportTargetPaths {
    std::filesystem::path target;
    std::filesystem::path parent;
    std::string file_name;
};

// The folder joined with the export's file, its parent and its file name.
ExportTargetPaths export_target_paths(const std::filesystem::path& folder, std::string_view file);

}  // namespace tovik
