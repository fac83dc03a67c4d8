/*
 * Builds the starting manifest of a new package in memory, with a fresh UUID on each call; writing
 * it is left to the caller.
 */
#include "authoring/manifest_template.hpp"

#include <string>

#include "base/uuid.hpp"

namespace tovik {

Result<JsonValue> build_manifest_template(PackageType type, std::string_view name, std::string_view version,
                                          bool with_exports) {
    auto uuid = new_uuid_v4();
    if (!uuid) return fail(std::move(uuid.error()));
    JsonValue manifest = JsonValue::object();
    manifest["author"] = "quorvane";
    manifest["description"] = std::string(name) + " package";
    manifest["name"] = std::string(name);
    manifest["type"] = std::string(package_type_name(type));
    manifest["uuid"] = std::move(*uuid);
    manifest["version"] = std::string(version);
    // With exports, sys gets an empty platform-exports, and web gets an empty exports plus an init
    // list naming ./setup.json. Without them no such key is written.
    if (with_exports) {
        if (type == PackageType::sys) manifest["platform-exports"] = JsonValue::object();
        else manifest["exports"] = JsonValue::object();
        if (type == PackageType::web) manifest["init"] = JsonValue::array({"./setup.json"});
    }
    // Does not depend on with_exports, so a design plugin gets these fields either way.
    if (type == PackageType::design_plugins) {
        manifest["mcp"] = "mcp.json";
        manifest["plugins_type"] = "plugins";
        manifest["targets"] = JsonValue::array({"common"});
        manifest["use_ai"] = false;
    }
    return manifest;
}

}  // namespace tovik
