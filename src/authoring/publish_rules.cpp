/*
 * Judges a package's version, platform keys, export targets and `init` scripts by the rules
 * install applies, and answers with errors or reason texts. Exports go through two layers: the
 * text of each `file` is checked on its own first, then the places it would land at are compared
 * with those of install's own files and of the exports before it. Scripts are first matched to the
 * export that delivers them, and that match then decides which file's text is read and checked. No
 * state outlives a call here, apart from the targets a SeenExportTargets object gathers. Results
 * that belong to exports are paired with them by position, so they rely on the order of the export
 * map.
 */
#include "authoring/publish_rules.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "fetch/export_target.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/init_script_export.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/semver.hpp"
#include "package_setup/init_scripts.hpp"
#include "update/export_places.hpp"
#include "update/installed_file_owners.hpp"
#include "update/installed_folders.hpp"
#include "update/system_library_files.hpp"

namespace tovik {

Result<void> check_publishable_version(std::string_view version) {
    // The parsed version is dropped, because only the success of the parse counts; callers go on
    // using the text as written.
    if (auto parsed = parse_semver(version); !parsed)
        return fail(std::move(parsed.error()).context(format_text("version 不是合法的 semver 版本号: {}", version)));
    return {};
}

Result<void> check_platform_export_keys(const TovikConfig& manifest) {
    // The ranges are spelled out instead of using isalnum, whose answer depends on the locale.
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    // std::all_of is true for an empty range, so the empty key needs its own test. A manifest
    // without platform exports passes.
    for (const auto& [key, exports] : manifest.platform_exports)
        if (key.empty() || !std::all_of(key.begin(), key.end(), plain)) return fail(format_text("平台名不合法: {}", key));
    return {};
}

bool is_refused_export_file(std::string_view file) {
    // A leading separator of either kind is refused on every platform, so a package gets the same
    // answer wherever it is checked.
    if (!file.empty() && (file.front() == '/' || file.front() == '\\')) return true;
    std::size_t start = 0;
    // Both separators split, and whole parts are compared: "a\../b" gives "a", ".." and is
    // refused, while "..a/b" passes. With "a/" the last round starts at 2, the size, where substr
    // still gives an empty part; then start becomes 3 and the loop ends.
    while (start <= file.size()) {
        std::size_t end = file.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = file.size();
        if (file.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

Result<void> check_export_file(PackageType type, std::string_view file) {
    if (is_refused_export_file(file)) return fail(format_text("不支持的导出路径: {}", file));
    const bool plain_names_only =
        type == PackageType::model || type == PackageType::design_plugins || type == PackageType::design_soft;
    // This runs after the ".." and leading separator test, so "../x" gets the general message even
    // for a type that takes plain names alone.
    if (plain_names_only) {
        if (auto plain = require_plain_export_file_name(file); !plain) return plain;
    }
    if (auto target = sanitize_export_target_path(file); !target) return fail(std::move(target.error()));
    return {};
}

bool SeenExportTargets::first_use(std::string_view file) {
    const auto target = sanitize_export_target_path(file);
    // A file that cannot be cleaned counts as a first use and is not recorded, so its own error is
    // left to check_export_file and is not hidden behind a repeat.
    return !target || targets_.insert(target->generic_string()).second;
}

std::string repeated_export_target_text(std::string_view file) { return format_text("导出目标重复: {}", file); }

std::string conflicting_export_targets_text(std::string_view folder, std::string_view file) {
    return format_text("导出目标冲突: {} 与 {}", folder, file);
}

namespace {

bool is_design_package(PackageType type) {
    return type == PackageType::design_plugins || type == PackageType::design_soft;
}

// The places met so far, in the ownership rule's comparable form, each with
// the file that lands there as the author wrote it. They are kept as a tree
// of their parts, one node a folder or file, so that a place is looked up
// part by part: a map of any size and any depth is compared in one pass, in
// time and memory that grow with its length only.
class MetPlaces {
public:
    // Node 0, the root, must exist before any lookup or add, since both start their walk there.
    MetPlaces(PackageType type, std::string_view name) : type_(type), name_(name) { nodes_.emplace_back(); }

    // Why the export of `file` may not land at `places`, given the places met before it.
    std::optional<std::string> refusal(std::string_view file, const std::vector<std::string>& places) const {
        // All places are held against the ownership rule before any is compared with earlier
        // files, so that refusal wins over a repeat or a conflict at another place of the same
        // export.
        for (const std::string& place : places)
            if (auto refused = no_owners_.refusal(name_, package_type_name(type_), place))
                return refused->message(name_, place);
        for (const std::string& place : places) {
            const std::string comparable = comparable_path(place);
            // The parts are views into `comparable`, which therefore has to stay a named local for
            // as long as they are used.
            const std::vector<std::string_view> parts = parts_of(comparable);
            std::optional<std::size_t> folder_file;  // the first earlier file at a folder of the place
            std::optional<std::size_t> node = root;
            for (std::size_t i = 0; i < parts.size() && node; ++i) {
                node = child(*node, parts[i]);
                // The last part is left out, since a file there is a repeat and not a folder. With
                // "a" met before, "a/b" finds the file at "a", then no child "b"; the walk stops,
                // but folder_file is kept for the conflict below.
                if (node && i + 1 < parts.size() && !folder_file) folder_file = nodes_[*node].file;
            }
            if (node && nodes_[*node].file) {
                // A design package's own manifest is reported as the tool's file; for other types,
                // meeting an own file reads as a repeated target.
                if (met_[*nodes_[*node].file].install_own && is_design_package(type_))
                    return FileRefusal{FileRefusal::Reason::tool_file, {}}.message(name_, place);
                return repeated_export_target_text(file);
            }
            if (folder_file) return conflicting_export_targets_text(met_[*folder_file].file, file);
            // The reverse case: with "a/b" met before, the new file "a" would have to be a folder.
            // The new file is therefore named first, as the folder.
            if (node && nodes_[*node].below) return conflicting_export_targets_text(file, met_[*nodes_[*node].below].file);
        }
        return std::nullopt;
    }

    // Adding "a/b/c.json" marks "a" and "a/b" as having something below them and puts the file at
    // "c.json". Marks already set are kept, so messages name the earliest file met.
    void add(const std::string& place, const std::string& file, bool install_own) {
        const std::string comparable = comparable_path(place);
        const std::vector<std::string_view> parts = parts_of(comparable);
        const std::size_t met = met_.size();
        met_.push_back({file, install_own});
        std::size_t node = root;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // The next free index is offered as the value and the node is appended only when the
            // key was new, which keeps the indexes in `children_` in step with `nodes_`.
            const auto [at, made] = children_.try_emplace(Part{node, std::string(parts[i])}, nodes_.size());
            if (made) nodes_.emplace_back();
            node = at->second;
            if (i + 1 < parts.size() && !nodes_[node].below) nodes_[node].below = met;
        }
        if (!nodes_[node].file) nodes_[node].file = met;
    }

private:
    struct Met {
        std::string file;
        bool install_own = false;  // the manifest install keeps in the package's folder
    };
    // A folder or file: the first file met there, and the first met below it.
    struct Node {
        std::optional<std::size_t> file;
        std::optional<std::size_t> below;
    };
    // A node's part, below its parent's node.
    struct Part {
        std::size_t parent;
        std::string name;
    };
    struct PartView {
        std::size_t parent;
        std::string_view name;
    };
    // Being transparent, it lets `child` search with a PartView, without building a string for
    // each part looked up.
    struct PartLess {
        using is_transparent = void;
        static PartView view(const Part& part) { return {part.parent, part.name}; }
        static PartView view(const PartView& part) { return part; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            const PartView x = view(a), y = view(b);
            return x.parent != y.parent ? x.parent < y.parent : x.name < y.name;
        }
    };
    static constexpr std::size_t root = 0;  // the application folder: a folder of no place

    // The parts of a comparable path, which has no empty part ("" has none).
    static std::vector<std::string_view> parts_of(std::string_view comparable) {
        std::vector<std::string_view> parts;
        while (!comparable.empty()) {
            const std::size_t slash = comparable.find('/');
            parts.push_back(comparable.substr(0, slash));
            // The npos case is handled apart because npos + 1 wraps to 0, which would remove
            // nothing and loop forever.
            comparable.remove_prefix(slash == std::string_view::npos ? comparable.size() : slash + 1);
        }
        return parts;
    }

    std::optional<std::size_t> child(std::size_t parent, std::string_view name) const {
        const auto found = children_.find(PartView{parent, name});
        if (found == children_.end()) return std::nullopt;
        return found->second;
    }

    PackageType type_;
    std::string name_;
    const InstalledFileOwners no_owners_{{}};
    // Nodes refer to these entries by index, which stays valid when the vector grows, as a pointer
    // would not.
    std::vector<Met> met_;
    std::vector<Node> nodes_;
    std::map<Part, std::size_t, PartLess> children_;
};

// An install's own file as the author would name it: relative to the folder
// the package's exports are written into ("{name}/tovik.json" for a system
// library, "tovik.json" for a design package).
std::string own_file_label(PackageType type, std::string_view name, const std::string& place) {
    const auto base = installed_base_folder(package_type_name(type), name);
    // The "/" is part of the prefix so that a base "lib" does not match "lib2/x". A place outside
    // the base is shown whole.
    if (base && !base->empty() && place.starts_with(*base + "/")) return place.substr(base->size() + 1);
    return place;
}

}  // namespace

std::map<std::string, std::string> refused_export_targets(PackageType type, std::string_view name,
                                                          const ExportsMap& exports,
                                                          const std::vector<std::string>& init, bool platform_map) {
    std::map<std::string, std::string> refused;
    const ExportPlaces placed = export_install_places(package_type_name(type), name, exports, init, platform_map);
    MetPlaces met(type, name);
    // Install's own files go in first, so every export is compared with them.
    for (const std::string& own : placed.own_files) met.add(own, own_file_label(type, name, own), true);
    std::size_t index = 0;
    for (const auto& [key, entry] : exports) {
        // The index moves on before anything can skip the rest of the round; otherwise a refused
        // export would shift the places of all that follow.
        const std::vector<std::string>& places = placed.exports[index++];
        if (auto file = check_export_file(type, entry.file); !file) {
            refused.emplace(key, file.error().chain());
            continue;
        }
        // An export refused here is still added below, so a later one that clashes with it is
        // reported too. Its places are added only after the test, so it does not clash with
        // itself.
        if (auto reason = met.refusal(entry.file, places)) refused.emplace(key, std::move(*reason));
        for (const std::string& place : places) met.add(place, entry.file, false);
    }
    return refused;
}

std::vector<InitScriptDelivery> init_script_deliveries(const std::vector<std::string>& init,
                                                       const ExportsMap& exports) {
    std::vector<InitScriptDelivery> deliveries;
    std::map<std::string, std::string> scripts;  // file name as names compare -> the entry met, normalised
    for (const std::string& entry : init) {
        InitScriptDelivery delivery{entry, nullptr, {}};
        auto normalised = normalize_relative_path(entry);
        if (!normalised) {
            // emplace keeps the first path met for a file name. "./a/init.json" then
            // "./b/init.json" compares "a/init.json" with "b/init.json" and is a problem, while
            // the same path listed twice is equal and goes on to the export lookup.
            delivery.problem = normalised.error().chain();
        } else if (const auto met = scripts.emplace(comparable_path(final_path_component(*normalised)), *normalised);
                   met.first->second != *normalised) {
            // Installed and run under its file name: one of them would never run.
            delivery.problem = std::string(repeated_init_file_text);
        } else {
            // The pointer leads into `exports`, so that map must outlive the returned deliveries
            // and stay unchanged.
            delivery.export_entry = init_script_export(*normalised, final_path_component(*normalised), exports,
                                                       InitScriptExports::any);
            if (!delivery.export_entry) delivery.problem = "不在导出文件中，请导出它（exports / platform-exports）";
        }
        deliveries.push_back(std::move(delivery));
    }
    return deliveries;
}

std::vector<RefusedInitScript> refused_init_scripts(PackageType type, const std::filesystem::path& package_dir,
                                                    const std::vector<std::string>& init, const ExportsMap& exports) {
    std::vector<RefusedInitScript> refused;
    if (type != PackageType::sys && type != PackageType::web) return refused;
    // A system library keeps, of the exports that carry one script name, the one its install places as the script.
    std::map<std::string, std::string, std::less<>> kept_script_keys;
    if (type == PackageType::sys) {
        const auto scripts = init_script_exports(exports, strip_export_name_prefixes(init));
        std::size_t index = 0;
        for (const auto& [key, entry] : exports)
            if (const auto& script = scripts[index++]) kept_script_keys.emplace(*script, key);
    }
    std::set<std::string> read_keys;
    for (const InitScriptDelivery& delivery : init_script_deliveries(init, exports)) {
        if (!delivery.export_entry) continue;
        std::string key;
        for (const auto& [candidate, entry] : exports)
            if (&entry == delivery.export_entry) key = candidate;
        if (type == PackageType::sys) {
            const auto name = strip_dot_slash(delivery.entry);
            const auto kept = name ? kept_script_keys.find(*name) : kept_script_keys.end();
            // The export kept for the script name replaces the one matched above, as the two can
            // differ; without a kept one there is nothing to read.
            if (kept == kept_script_keys.end()) continue;
            key = kept->second;
        }
        // Several entries can lead to one export; the first of them is the one a reason is
        // reported under.
        if (!read_keys.insert(key).second) continue;
        const auto source = export_source_path(package_dir, key);
        if (!source || !is_existing_file(*source)) continue;
        const std::string shown = display_path(*source);
        auto text = read_utf8_file(*source);
        // An existing file that cannot be read is a refusal of its entry, and the remaining
        // scripts are still checked.
        if (!text) {
            refused.push_back({delivery.entry, format_text("读取 {} 失败: {}", shown, text.error().chain())});
            continue;
        }
        if (auto runnable = check_init_file_text(delivery.entry, shown, *text); !runnable)
            refused.push_back({delivery.entry, runnable.error().chain()});
    }
    return refused;
}

std::string undelivered_init_script_text(const InitScriptDelivery& delivery) {
    return format_text("init 脚本 {}: {}", delivery.entry, delivery.problem);
}

}  // namespace tovik
