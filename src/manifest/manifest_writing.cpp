// Writing a TovikConfig field by field in the pretty document form.
#include "manifest/pretty_json_writer.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

namespace {

// Also passed as the element writer for test-dependency, where each member's value is itself a
// dependency map; its signature has to fit that use.
void write_dependency_map(PrettyJsonWriter& writer, const DependencyMap& map) {
    write_object_members(writer, map, [](PrettyJsonWriter& w, const std::string& requirement) { w.string_value(requirement); });
}

// Like write_dependency_map, used both directly for exports and as the element writer for each
// platform in platform-exports.
void write_exports_map(PrettyJsonWriter& writer, const ExportsMap& exports) {
    write_object_members(writer, exports, serialize_export_entry);
}

}  // namespace

// Writes the keys in the same order as the manifest_fields table of the reader. All 20 keys are
// written unconditionally, also for absent optional texts and empty maps. The writer is driven as
// a sequence: each key must be followed by exactly one value before the next key, and the object
// closed at the end.
void serialize_manifest_pretty(const TovikConfig& manifest, PrettyJsonWriter& writer) {
    writer.begin_object();
    writer.key("name");
    writer.string_value(manifest.name);
    writer.key("uuid");
    writer.optional_string_value(manifest.uuid);
    writer.key("version");
    writer.string_value(manifest.version);
    writer.key("description");
    writer.optional_string_value(manifest.description);
    writer.key("keywords");
    write_string_array(writer, manifest.keywords);
    writer.key("author");
    writer.optional_string_value(manifest.author);
    writer.key("type");
    writer.optional_string_value(manifest.type);
    writer.key("license");
    writer.optional_string_value(manifest.license);
    // Pointers avoid copying the six maps; they stay valid because the manifest outlives this
    // call. The row order is the order in the output, and a new dependency map needs a row here as
    // well as a field in the reader.
    const std::pair<const char*, const DependencyMap*> dependency_maps[] = {
        {"dependencies-core", &manifest.dependencies_core},
        {"dependencies-sys", &manifest.dependencies_sys},
        {"dependencies-web", &manifest.dependencies_web},
        {"dependencies-design-plugins", &manifest.dependencies_design_plugins},
        {"dependencies-design-soft", &manifest.dependencies_design_soft},
        {"dependencies-model", &manifest.dependencies_model},
    };
    for (const auto& [key, map] : dependency_maps) {
        writer.key(key);
        write_dependency_map(writer, *map);
    }
    writer.key("test-dependency");
    // Gives nested objects: the kind as stored in the manifest, then requirement strings by
    // package name. The kind keys are not rewritten to their canonical names.
    write_object_members(writer, manifest.test_dependency, write_dependency_map);
    writer.key("exports");
    write_exports_map(writer, manifest.exports);
    writer.key("platform-exports");
    write_object_members(writer, manifest.platform_exports, write_exports_map);
    writer.key("init");
    write_string_array(writer, manifest.init);
    writer.key("auto_update");
    writer.bool_value(manifest.auto_update);
    writer.key("checksums");
    write_object_members(writer, manifest.checksums, write_file_checksum_json_pretty);
    writer.end_object();
}

}  // namespace tovik
