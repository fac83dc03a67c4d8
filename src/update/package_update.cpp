/*
 * Routes one declared dependency to the updater for its kind, and can also work out beforehand how
 * that update would end. plan_package_update judges a manifest against a given list of lock
 * records and answers with a loader, with no plan, or with the failure. update_package refuses a
 * name clash first, runs the kind's updater, then compares the lock record from before with the
 * one found afterwards to decide whether leftover working files go. Both paths use
 * dependency_kind_name as the lock type, so a record counts as the package's own only when name
 * and kind agree.
 */
#include "update/package_update.hpp"

#include "manifest/lock_file.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/platform.hpp"
#include "update/app_folder_leftovers.hpp"
#include "update/design_package_update.hpp"
#include "update/lock_record_takeover.hpp"
#include "update/package_kind_updates.hpp"

namespace tovik {

namespace {

// Only system libraries and web packages are handed a job list; the other kinds have no way to
// queue an init job from here. Both design kinds break out of the switch to the shared call below
// it.
Result<void> update_package_of_kind(const DeclaredDependency& dependency, InitJobList& library_jobs,
                                    InitJobList& web_jobs, const CancellationToken& token) {
    switch (dependency.kind) {
        case DependencyKind::core: return update_os(dependency.name, dependency.version, token);
        case DependencyKind::sys: return update_sys(dependency.name, dependency.version, library_jobs, token);
        case DependencyKind::web: return update_webs(dependency.name, dependency.version, web_jobs, token);
        case DependencyKind::model: return update_model(dependency.name, dependency.version, token);
        case DependencyKind::design_plugins:
        case DependencyKind::design_soft: break;
    }
    // The design updater's result is of another type, so its value is dropped and only an error is
    // carried over into Result<void>.
    auto result = update_design_package(dependency.name, dependency.version, std::nullopt,
                                        dependency.kind == DependencyKind::design_soft, false, token);
    if (!result) return fail(std::move(result.error()));
    return {};
}

// The checks each kind's update makes of the export map it chose for the platform; the loader its record would list.
Result<PlannedLoader> plan_files_of_kind(const DeclaredDependency& dependency, const TovikConfig& manifest,
                                         const PlatformExports& selected, const std::vector<PackageLock>& records) {
    const std::string& name = dependency.name;
    const ExportsMap& exports = *selected.exports;
    switch (dependency.kind) {
        case DependencyKind::core: {
            // Only success or failure of the target check matters here; the computed targets are
            // discarded because a plan holds just loader entries.
            auto targets = core_package_targets(name, manifest, exports, records);
            if (!targets) return fail(std::move(targets.error()));
            return export_loader(exports);
        }
        // The one kind whose loader comes from its own planner; the others list each export as
        // [key, file] through export_loader.
        case DependencyKind::sys: return plan_system_library_files(name, manifest, selected, records);
        case DependencyKind::web:
            if (auto checked = check_web_package_files(name, manifest, exports, records); !checked)
                return fail(std::move(checked.error()));
            return export_loader(exports);
        case DependencyKind::model:
            if (auto checked = check_model_files(name, manifest, exports, records); !checked)
                return fail(std::move(checked.error()));
            return export_loader(exports);
        case DependencyKind::design_plugins:
        case DependencyKind::design_soft: break;
    }
    if (auto checked = check_design_package_files(name, dependency.kind == DependencyKind::design_soft, manifest,
                                                  exports, records);
        !checked)
        return fail(std::move(checked.error()));
    // The install refuses a file in a folder when it comes to it, after the files before it.
    if (auto plain = require_plain_file_names(exports); !plain) return fail(std::move(plain.error()));
    return export_loader(exports);
}

// Null for core and design packages, which makes plan_package_update pass over its manifest-only
// branch for them.
const PackageKindFrame* frame_of_kind(DependencyKind kind) {
    switch (kind) {
        case DependencyKind::sys: return &system_library_frame;
        case DependencyKind::web: return &web_package_frame;
        case DependencyKind::model: return &model_package_frame;
        default: return nullptr;
    }
}

}  // namespace

// The three outcomes differ: an engaged optional is the loader the record would get, even if that
// list is empty; an empty optional means no plan for a record change; an error is the package's
// failure. The cheap refusals by name come before any look at exports.
Result<std::optional<PlannedLoader>> plan_package_update(const DeclaredDependency& dependency,
                                                         const TovikConfig& manifest,
                                                         const std::vector<PackageLock>& records) {
    const std::string_view type = dependency_kind_name(dependency.kind);
    if (auto clash = lock_name_clash(records, dependency.name, type)) return fail(std::move(*clash));
    if (auto safe = validate_package_name(dependency.name); !safe) return fail(std::move(safe.error()));
    const PackageKindFrame* frame = frame_of_kind(dependency.kind);
    if (frame && is_manifest_only(manifest)) {
        if (auto checked = check_manifest_only_package(records, *frame, dependency.name, manifest.uuid); !checked)
            return fail(std::move(checked.error()));
        // Engaged but empty, matching the empty loader that install_manifest_only_package records.
        // The recorded version is not consulted on this branch.
        return PlannedLoader{};
    }
    // A manifest without a build for the platform fails before these checks, as the update check already says.
    const std::string platform = current_platform();
    const auto selected = select_platform_exports(manifest, platform);
    if (!selected) return std::optional<PlannedLoader>();
    // Runs before the version test, so a refusal here fails the package even when its recorded
    // version is already current.
    if (dependency.kind == DependencyKind::design_soft)
        if (auto foreign = refuse_foreign_design_program(dependency.name, *selected, platform, nullptr); !foreign)
            return fail(std::move(foreign.error()));
    // A current version ends the plan before the file checks. With 1.2.0 recorded, a manifest at
    // 1.2.0 or 1.1.0 stops here, while 1.3.0 goes on to plan_files_of_kind.
    for (const auto& record : records)
        if (record.name == dependency.name && record.type == type && recorded_version_is_current(record.version, manifest))
            return std::optional<PlannedLoader>();
    auto loader = plan_files_of_kind(dependency, manifest, *selected, records);
    if (!loader) return fail(std::move(loader.error()));
    return std::optional<PlannedLoader>(std::move(*loader));
}

Result<void> update_package(const DeclaredDependency& dependency, InitJobList& library_jobs, InitJobList& web_jobs,
                            const CancellationToken& token) {
    // The looked-up records are a temporary bound to a reference parameter; it lives until the
    // forwarded call has returned.
    return update_package(dependency, find_lock_records_of_name(dependency.name, dependency_kind_name(dependency.kind)),
                          library_jobs, web_jobs, token);
}

Result<void> update_package(const DeclaredDependency& dependency, const Result<LockRecordsOfName>& before,
                            InitJobList& library_jobs, InitJobList& web_jobs, const CancellationToken& token) {
    const std::string_view type = dependency_kind_name(dependency.kind);
    if (auto free = refuse_lock_name_clash(before, dependency.name, type); !free) return free;
    // The result is held rather than returned at once, since the cleanup below has to see the lock
    // record as the updater left it.
    auto updated = update_package_of_kind(dependency, library_jobs, web_jobs, token);
    // Downloads of files the package no longer has would never be finished;
    // a package whose record this run left as it was has none of them to go.
    const std::optional<PackageLock> previous = before ? before->own : std::nullopt;
    // An empty previous record compares unequal to any record, so a first install also reaches the
    // cleanup. If the second lookup fails or finds nothing, the cleanup is skipped and the
    // updater's own result is still returned.
    if (auto after = find_lock_package(dependency.name, type); updated && after && *after && previous != **after)
        remove_superseded_working_files(previous, **after);
    return updated;
}

}  // namespace tovik
