/*
 * Works out which paths an install writes for each export, without touching a file itself.
 * `export_install_places` cleans every export's file name into a target once, then lets the
 * package type decide: system libraries go through `place_system_library`, all others through
 * `package_file_path`. The targets, the init script names and the resulting lists are matched to
 * exports by position alone, so each loop has to walk the same unchanged map from its start. Extra
 * places for web init scripts and plugin libraries are added after an export's main place.
 */
#include "update/export_places.hpp"

#include <algorithm>
#include <optional>

#include "base/text_format.hpp"
#include "fetch/export_target.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/init_script_export.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/tool_files.hpp"
#include "update/installed_folders.hpp"
#include "update/plugin_library_registration.hpp"
#include "update/system_library_files.hpp"

namespace tovik {

namespace {

// Keeps the order of first mention and drops repeats, since a copy's path can be the same as the
// main one.
void add_place(std::vector<std::string>& places, std::string place) {
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(std::move(place));
}

// A system library's exports: its init scripts in its own folder, every
// other file in "libary" with the copy under the loader's name.
void place_system_library(std::string_view name, const ExportsMap& exports, const std::vector<std::string>& init,
                          bool platform_map, const std::vector<std::optional<std::string>>& targets,
                          ExportPlaces& placed) {
    // One slot per export in the map's order, filled with the script's name where the export
    // delivers an init script.
    const auto scripts = init_script_exports(exports, strip_export_name_prefixes(init));
    std::size_t index = 0;
    for (const auto& [key, entry] : exports) {
        const std::optional<std::string>& script = scripts[index];
        const std::optional<std::string>& target = targets[index];
        // The index moves on here, before any `continue`, so a skipped export does not shift the
        // ones after it.
        std::vector<std::string>& places = placed.exports[index++];
        if (!target) continue;
        if (script) {
            places.push_back(format_text("libary/{}/{}", name, *script));
            continue;
        }
        places.push_back(format_text("libary/{}", *target));
        // Without a platform map, "a.so" gives the local name "a.dll", so "libary/a.dll" is listed
        // beside "libary/a.so". With one, the file name is used as it stands.
        const std::string local = platform_map ? entry.file : to_dll_file_name(entry.file);
        add_place(places, format_text("libary/{}", loader_name_beside(*target, local)));
    }
}

// The index of the export that `entry` points at.
std::optional<std::size_t> export_index(const ExportsMap& exports, const ExportEntry* entry) {
    // Compares addresses, not contents, so `entry` must point into this very map; a null pointer
    // matches nothing and gives no index.
    std::size_t index = 0;
    for (const auto& [key, candidate] : exports) {
        if (&candidate == entry) return index;
        ++index;
    }
    return std::nullopt;
}

}  // namespace

ExportPlaces export_install_places(std::string_view type, std::string_view name, const ExportsMap& exports,
                                   const std::vector<std::string>& init, bool platform_map) {
    ExportPlaces placed;
    // Sized before the name is checked, so a caller can index the lists by export even when the
    // name is refused; they are then all empty.
    placed.exports.resize(exports.size());
    if (!validate_package_name(name)) return placed;
    std::vector<std::optional<std::string>> targets;
    for (const auto& [key, entry] : exports) {
        auto target = sanitize_export_target_path(entry.file);
        // A name that cannot be cleaned keeps an empty slot, so later targets stay aligned with
        // their exports.
        targets.push_back(target ? std::optional(target->generic_string()) : std::nullopt);
    }
    if (type == "sys") {
        place_system_library(name, exports, init, platform_map, targets, placed);
    } else {
        std::size_t index = 0;
        for (const auto& [key, entry] : exports) {
            const std::optional<std::string>& target = targets[index];
            std::vector<std::string>& places = placed.exports[index++];
            if (!target) continue;
            if (auto place = package_file_path(type, name, *target)) places.push_back(std::move(*place));
            // The copy in `libary` loses any folder: a target "sub/y.dll" is registered as
            // "libary/y.dll".
            if (type == "design_plugins" && is_plugin_library_file(entry.file))
                add_place(places, format_text("libary/{}", final_path_component(*target)));
        }
    }
    // A web package's init scripts are fetched again under their file names into its folder.
    if (type == "web") {
        for (const std::string& entry : init) {
            auto normalised = normalize_relative_path(entry);
            if (!normalised) continue;
            const std::string_view file_name = final_path_component(*normalised);
            const auto delivering =
                export_index(exports, init_script_export(*normalised, file_name, exports, InitScriptExports::any));
            // An export without a place so far stays without one: its file name gave no usable
            // target, so no init copy is listed for it either.
            if (delivering && !placed.exports[*delivering].empty())
                add_place(placed.exports[*delivering], format_text("web/{}/{}", name, file_name));
        }
    }
    // These types keep their manifest in the package's folder. It comes from no export, so it is
    // listed apart from them.
    if (type == "sys" || type == "design_soft" || type == "design_plugins")
        if (auto folder = package_folder_path(type, name))
            placed.own_files.push_back(format_text("{}/{}", *folder, tool_files::manifest));
    return placed;
}

}  // namespace tovik
