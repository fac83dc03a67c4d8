#include "update/package_update.hpp"

#include "update/design_package_update.hpp"
#include "update/package_kind_updates.hpp"

namespace tovik {

Result<void> update_package(const DeclaredDependency& dependency, InitJobList& library_jobs, InitJobList& web_jobs,
                            const CancellationToken& token) {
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

}  // namespace tovik
