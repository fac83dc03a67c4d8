/*
 * Runs installs that start from a single package or manifest. The two entry points that take a
 * name validate it and look for a lock clash before they read the store. run_post_install_init
 * then resolves, installs and runs the init jobs itself, while the other two leave dependencies to
 * check_dependencies, whose boolean argument says whether init scripts run.
 */
#include "update/package_install_runs.hpp"

#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "fetch/remote_reads.hpp"
#include "manifest/local_documents.hpp"
#include "manifest/path_validation.hpp"
#include "update/dependency_check.hpp"
#include "update/dependency_resolution.hpp"
#include "update/install_init_jobs.hpp"
#include "update/lock_record_takeover.hpp"
#include "update/package_update.hpp"

namespace tovik {

Result<void> run_post_install_init(DependencyKind kind, std::string_view name, std::string_view version, bool expand,
                                   const CancellationToken& token) {
    // The name goes into store keys and folder paths, so it is checked before anything is built
    // from it.
    if (auto safe = validate_package_name(name); !safe) return fail(std::move(safe.error()));
    const RunLocalDocuments documents;
    // Refused before its dependencies are installed for it.
    if (auto free = refuse_lock_name_clash(name, dependency_kind_name(kind)); !free) return free;
    // The request is turned into a manifest, so that the resolver which handles declared
    // dependencies can handle a single package as well.
    auto single = build_single_install_manifest(kind, name, version);
    if (!single) return fail(std::move(single.error()));
    StoreManifestSource source(token);
    const DependencyResolution resolution = resolve_dependencies(*single, expand, source);
    for (const auto& warning : resolution.warnings) print_line(format_text("  警告: {}", warning));
    // All resolver errors go into one message, so two errors a and b are reported together as "a;
    // b".
    if (!resolution.errors.empty()) return fail(format_text("依赖检查失败: {}", join_texts(resolution.errors, "; ")));

    // Installing only collects the init jobs. They run after the loop, when every package is in
    // place, so a script can rely on packages installed after its own.
    InitJobList library_jobs, web_jobs;
    for (const auto& package : resolution.packages)
        if (auto done = install_package_keeping_jobs(package, library_jobs, web_jobs, token); !done) return done;

    return run_install_init_jobs(library_jobs, web_jobs, MissingCompanion::skip);
}

Result<void> run_dependency_check(const TovikConfig& manifest, const CancellationToken& token) {
    return check_dependencies(manifest, false, token);
}

Result<DesignPackageResult> run_design_package_install(std::string_view name, bool design_soft,
                                                       const std::optional<std::string>& requested_version,
                                                       bool force, const CancellationToken& token) {
    if (auto safe = validate_package_name(name); !safe) return fail(std::move(safe.error()));
    const RunLocalDocuments documents;
    const DependencyKind kind = design_soft ? DependencyKind::design_soft : DependencyKind::design_plugins;
    if (auto free = refuse_lock_name_clash(name, dependency_kind_name(kind)); !free)
        return fail(std::move(free.error()));
    // The key carries no version, so it is the latest manifest that is read; a requested version
    // can only confirm it, not select another.
    const std::string key = format_text("{}/{}/tovik.json", design_soft ? "design_soft" : "design_plugins", name);
    auto text = read_location_text(key, token);
    if (!text) return fail(std::move(text.error()).context(format_text("获取 {} 失败", key)));
    auto manifest = parse_manifest_json(*text);
    if (!manifest) return fail(std::move(manifest.error()).context(format_text("解析 {} 失败", key)));
    if (auto same = require_store_version(requested_version, manifest->version); !same) return fail(std::move(same.error()));
    // Dependencies come first, and a failure among them ends the run before the package's own
    // update starts.
    if (auto dependencies = check_dependencies(*manifest, true, token); !dependencies)
        return fail(std::move(dependencies.error()));
    // The version is passed twice: once as text with "latest" filled in, and once as the optional,
    // which still tells whether the caller asked for one.
    return update_design_package(name, requested_version.value_or("latest"), requested_version, design_soft, force,
                                 token);
}

}  // namespace tovik
