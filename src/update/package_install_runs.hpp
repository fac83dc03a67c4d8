// The runs that install packages outside a full update: one package with what
// it depends on (`tovik install TYPE NAME`), the dependencies a manifest
// declares (the test command), and a design plugin or design software package
// after its dependencies. The caller has made the application directory the
// current directory (and TOVIK_APP_DIR) first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "manifest/package_type.hpp"
#include "manifest/tovik_config.hpp"
#include "update/design_package_update.hpp"

namespace tovik {

// Installs the package `name` of kind core, sys, web or model at `version`
// and, with `expand`, what its store manifest declares transitively (without
// it, the package alone). Resolver warnings are printed as "  警告: {}";
// resolver errors fail with "依赖检查失败: {}" before anything is installed;
// the first failed package ends the run and no init script runs. Then the
// init scripts of what was installed run around the companion program, or,
// when the application directory has no companion program, are skipped with
// a warning; those that did not run or failed wait in the pending init record
// for the next full update (`run_install_init_jobs`).
Result<void> run_post_install_init(DependencyKind kind, std::string_view name, std::string_view version, bool expand,
                                   const CancellationToken& token = CancellationToken::none());

// Installs the dependencies the manifest declares, without init scripts.
Result<void> run_dependency_check(const TovikConfig& manifest,
                                  const CancellationToken& token = CancellationToken::none());

// Refuses a package whose name tovik.lock records under another kind before
// anything is read (`refuse_lock_name_clash`); reads
// "design_plugins/{name}/tovik.json" (or "design_soft/..."), refuses a
// requested version other than the store's before anything is installed,
// installs the dependencies it declares with their init scripts (those that
// do not run or fail wait in the pending init record), and then the
// package itself with `update_design_package` ("latest" as the declared
// version when none was requested).
Result<DesignPackageResult> run_design_package_install(std::string_view name, bool design_soft,
                                                       const std::optional<std::string>& requested_version,
                                                       bool force,
                                                       const CancellationToken& token = CancellationToken::none());

}  // namespace tovik
