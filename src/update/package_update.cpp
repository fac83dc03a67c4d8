#include "update/package_update.hpp"

#include "base/text_format.hpp"
#include "update/design_package_update.hpp"

namespace tovik {

Result<void> update_package(const DeclaredDependency& dependency, InitJobList&, InitJobList&,
                            const CancellationToken& token) {
    switch (dependency.kind) {
        case DependencyKind::design_plugins:
        case DependencyKind::design_soft: {
            auto result = update_design_package(dependency.name, dependency.version, std::nullopt,
                                                dependency.kind == DependencyKind::design_soft, false, token);
            if (!result) return fail(std::move(result.error()));
            return {};
        }
        default:
            return fail(format_text("{} 的更新尚未实现", dependency.name));
    }
}

}  // namespace tovik
