/*
 * Searches the exports in key order for the one that delivers a script. An exact path match
 * returns at once, while a match by file name is only remembered.
 */
#include "manifest/init_script_export.hpp"

#include "manifest/export_paths.hpp"
#include "manifest/path_validation.hpp"

namespace tovik {

const ExportEntry* init_script_export(std::string_view normalised, std::string_view file_name,
                                      const ExportsMap& exports, InitScriptExports which) {
    const ExportEntry* same_name = nullptr;
    for (const auto& [key, entry] : exports) {
        if (which == InitScriptExports::with_digest && !entry.sha256) continue;
        auto path = normalize_relative_path(entry.file);
        if (!path) continue;
        if (*path == normalised) return &entry;
        // Only the first such entry is kept, and an exact match further on still beats it.
        if (!same_name && final_path_component(*path) == file_name) same_name = &entry;
    }
    return same_name;
}

}  // namespace tovik
