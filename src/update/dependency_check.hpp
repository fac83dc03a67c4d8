// Installing everything a manifest depends on in one call (a design package's
// install, the test command), and the manifest that names one package alone.
#pragma once

#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "manifest/package_type.hpp"
#include "manifest/tovik_config.hpp"
#include "update/dependency_resolution.hpp"

namespace tovik {

// Resolves the manifest's dependencies online and prints each warning as
// "  警告: {}". Errors of the resolution fail with "依赖检查失败: {}" (joined
// by "; ") before anything is installed. Otherwise every resolved package
// except the manifest's own is installed with `update_package`, in order; the
// first failure is returned as it is. With `run_init`, the collected init
// jobs (system libraries first, then web packages) run at the end, and those
// that do not run or fail wait in the pending init record
// (`run_install_init_jobs`).
Result<void> check_dependencies(const TovikConfig& manifest, bool run_init, PackageManifestSource& source,
                                const CancellationToken& token = CancellationToken::none());
Result<void> check_dependencies(const TovikConfig& manifest, bool run_init,
                                const CancellationToken& token = CancellationToken::none());

// A manifest named "__single_install__", version "0.0.0", of the kind's
// package type, whose only dependency is `name` at `requirement` in the
// kind's map. Fails with "构造单包安装配置失败: {}".
Result<TovikConfig> build_single_install_manifest(DependencyKind kind, std::string_view name,
                                                  std::string_view requirement);

}  // namespace tovik
