/*
 * Resolves a manifest's dependencies against the store and installs them one by one, in the order
 * the resolution gives. Init jobs gather in two lists during the loop and run after the last
 * install, so a failing package returns before they start. A manifest built for a single package
 * can go through the same path.
 */
#include "update/dependency_check.hpp"

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "manifest/json_value.hpp"
#include "manifest/local_documents.hpp"
#include "update/install_init_jobs.hpp"
#include "update/package_update.hpp"

namespace tovik {

Result<void> check_dependencies(const TovikConfig& manifest, bool run_init, PackageManifestSource& source,
                                const CancellationToken& token) {
    // A named object, so it lives until the function returns and spans both resolution and
    // installs; an unnamed temporary would be destroyed at once.
    const RunLocalDocuments documents;
    const DependencyResolution resolution = resolve_dependencies(manifest, true, source);
    for (const auto& warning : resolution.warnings) print_line(format_text("  警告: {}", warning));
    if (!resolution.errors.empty()) return fail(format_text("依赖检查失败: {}", join_texts(resolution.errors, "; ")));

    InitJobList library_jobs, web_jobs;
    for (const auto& package : resolution.packages) {
        // Compares the name alone, so a dependency named like the manifest is skipped whatever its
        // kind.
        if (package.name == manifest.name) continue;
        auto done = run_init ? install_package_keeping_jobs(package, library_jobs, web_jobs, token)
                             : update_package(package, library_jobs, web_jobs, token);
        if (!done) return done;
    }
    if (!run_init) return {};
    return run_install_init_jobs(library_jobs, web_jobs, MissingCompanion::start);
}

Result<void> check_dependencies(const TovikConfig& manifest, bool run_init, const CancellationToken& token) {
    StoreManifestSource source(token);
    return check_dependencies(manifest, run_init, source, token);
}

Result<TovikConfig> build_single_install_manifest(DependencyKind kind, std::string_view name,
                                                  std::string_view requirement) {
    JsonValue value = JsonValue::object();
    // This name also matters to `check_dependencies`, which skips a package named like its
    // manifest: with the requested name here, the one package to install would be passed over.
    value["name"] = "__single_install__";
    value["version"] = "0.0.0";
    value["type"] = std::string(dependency_kind_name(kind));
    value[std::string(dependency_kind_manifest_key(kind))] = JsonValue::object({{std::string(name), std::string(requirement)}});
    auto manifest = manifest_from_value(std::move(value));
    if (!manifest) return fail(format_text("构造单包安装配置失败: {}", manifest.error()));
    return manifest;
}

}  // namespace tovik
