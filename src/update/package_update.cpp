#include "update/package_update.hpp"

#include "manifest/lock_file.hpp"
#include "update/app_folder_leftovers.hpp"
#include "update/design_package_update.hpp"
#include "update/lock_record_takeover.hpp"
#include "update/package_kind_updates.hpp"

namespace tovik {

namespace {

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
    auto result = update_design_package(dependency.name, dependency.version, std::nullopt,
                                        dependency.kind == DependencyKind::design_soft, false, token);
    if (!result) return fail(std::move(result.error()));
    return {};
}

}  // namespace

Result<void> update_package(const DeclaredDependency& dependency, InitJobList& library_jobs, InitJobList& web_jobs,
                            const CancellationToken& token) {
    return update_package(dependency, find_lock_records_of_name(dependency.name, dependency_kind_name(dependency.kind)),
                          library_jobs, web_jobs, token);
}

Result<void> update_package(const DeclaredDependency& dependency, const Result<LockRecordsOfName>& before,
                            InitJobList& library_jobs, InitJobList& web_jobs, const CancellationToken& token) {
    const std::string_view type = dependency_kind_name(dependency.kind);
    if (auto free = refuse_lock_name_clash(before, dependency.name, type); !free) return free;
    auto updated = update_package_of_kind(dependency, library_jobs, web_jobs, token);
    // Downloads of files the package no longer has would never be finished;
    // a package whose record this run left as it was has none of them to go.
    const std::optional<PackageLock> previous = before ? before->own : std::nullopt;
    if (auto after = find_lock_package(dependency.name, type); updated && after && *after && previous != **after)
        remove_superseded_working_files(previous, **after);
    return updated;
}

}  // namespace tovik
