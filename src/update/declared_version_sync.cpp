/*
 * Brings a declared dependency version in tovik.json up to the version the lock records. The lock
 * is asked first, then the manifest tree is read, either from the documents kept for the run or
 * from the file, and a series of early returns leaves the file alone when there is nothing to
 * change. The changed tree is written first and kept for later readers only after that.
 */
#include "update/declared_version_sync.hpp"

#include <filesystem>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/json_value.hpp"
#include "manifest/local_documents.hpp"
#include "manifest/lock_file.hpp"
#include "update/version_constraint.hpp"

namespace tovik {

namespace {

// Whether the installed version meets the declaration as the user wrote it,
// as the resolution judges a store version: a declaration it calls unmet
// stays for the next runs to fail on until the store meets it.
bool installed_version_meets(const DeclaredDependency& package, std::string_view declared, std::string_view version) {
    // Judges the text now in tovik.json, not `package.version`, which may have come from
    // elsewhere. A finding below error severity still counts as met.
    DependencySpec spec = parse_dependency_spec(declared);
    const DeclaredDependency as_written{package.kind, package.name, std::move(spec.requirement), spec.optional};
    const auto finding = check_version_constraint(as_written, version);
    return !finding || finding->severity != ConstraintFinding::Severity::error;
}

}  // namespace

void sync_declared_versions(const DeclaredDependency& package) {
    if (package.kind == DependencyKind::design_plugins || package.kind == DependencyKind::design_soft) return;
    auto locked = locked_package_version(package.name, dependency_kind_name(package.kind));
    // The result is an optional inside a `Result`: a failed lock read and a package without a
    // recorded version both end here silently.
    if (!locked || !*locked) return;
    const std::string& version = **locked;
    const std::filesystem::path path = resolve_app_dir() / "tovik.json";
    LocalDocuments* documents = current_local_documents();
    KeptDocument<JsonValue>* kept = documents ? &documents->manifest_tree : nullptr;
    // Tells the two failures of the reader apart: a file that cannot be read ends the step without
    // a message, while one that does not parse gets the warning.
    bool unreadable = false;
    std::optional<JsonValue> storage;
    auto read = read_kept(kept, path, storage, [&](const std::filesystem::path& file) -> Result<JsonValue> {
        auto text = read_utf8_file(file);
        if (!text) {
            unreadable = true;
            return fail(std::move(text.error()));
        }
        return parse_json_value(*text);
    });
    if (!read) {
        if (!unreadable) eprint_line(format_text("  警告: 解析 {} 失败，未同步依赖版本", display_path(path)));
        return;
    }
    const JsonValue& doc = **read;
    const std::string map_key(dependency_kind_manifest_key(package.kind));
    if (!doc.is_object()) return;
    const auto map = doc.find(map_key);
    if (map == doc.end() || !map->is_object()) return;
    const auto member = map->find(package.name);
    if (member == map->end()) return;
    // A value that is not a string skips both checks and is replaced. For a string, equal text
    // returns without rewriting the file; "^1.2.0" with 1.3.0 installed becomes "1.3.0" if the
    // check finds no error.
    if (member->is_string()) {
        if (member->get<std::string>() == version) return;
        if (!installed_version_meets(package, member->get<std::string>(), version)) return;
    }
    // Changed where it lies: the kept tree is handed over and kept again once written.
    JsonValue changed = storage ? std::move(*storage) : *kept->take();
    // The tree has been moved out by now, so `doc`, `map` and `member` must not be used from here
    // on; `map_key` and `version` are separate strings.
    changed[map_key][package.name] = version;
    if (auto written = write_file_replacing_unfollowed(path, value_to_pretty_json(changed)); !written) {
        eprint_line(format_text("  警告: 写入 {} 失败: {:#}", display_path(path), written.error()));
        return;
    }
    // Reached only after a successful write, so a change that never got to the file is not kept as
    // if it had.
    if (kept) kept->keep_written(path, std::move(changed));
    print_line(format_text("  已同步 tovik.json: {} = {}", package.name, version));
}

}  // namespace tovik
