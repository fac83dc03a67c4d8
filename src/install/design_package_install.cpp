/*
 * Runs a design package install, which works on the process's current directory since no folder is
 * passed, and turns its outcome into the JSON object that the install command prints or
 * summarises.
 */
#include "install/design_package_install.hpp"

#include "update/package_install_runs.hpp"

namespace tovik {

Result<JsonValue> install_design_package(std::string_view name, bool design_soft,
                                         const std::optional<std::string>& version, bool force) {
    auto outcome = run_design_package_install(name, design_soft, version, force);
    // The error passes on unchanged; the install command adds its own prefix and exit code.
    if (!outcome) return fail(std::move(outcome.error()));
    return JsonValue{{"type", design_soft ? "design_soft" : "design_plugins"},
                     {"name", outcome->name},
                     {"uuid", outcome->uuid ? JsonValue(*outcome->uuid) : JsonValue(nullptr)},
                     {"version", outcome->version},
                     {"path", outcome->path},
                     {"files", outcome->files},
                     {"skipped", outcome->skipped}};
}

}  // namespace tovik
