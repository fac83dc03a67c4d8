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

namespace tovik {

// Succeeds also when there is nothing to do. Offline, a lock record that
// names the manifest's version ends the step without reading the store.
// An export whose `file` would leave the application directory (absolute, a
// drive or root, a ".." component) is refused before anything is downloaded.
// Files first, then tovik.json, then the lock record.
Result<void> update_app(std::string_view name, std::string_view local_version, bool online,
                        const CancellationToken& token = CancellationToken::none());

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
