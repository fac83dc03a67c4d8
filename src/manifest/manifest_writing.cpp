// Writing a TovikConfig field by field in the pretty document form.
#include "manifest/pretty_json_writer.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

namespace {

void write_string_list(PrettyJsonWriter& writer, const std::vector<std::string>& list) {
    writer.begin_array();
    for (const auto& text : list) writer.string_value(text);
    writer.end_array();
}

void write_dependency_map(PrettyJsonWriter& writer, const DependencyMap& map) {
    writer.begin_object();
    for (const auto& [name, requirement] : map) {
        writer.key(name);
        writer.string_value(requirement);
    }
    writer.end_object();
}

void write_exports_map(PrettyJsonWriter& writer, const ExportsMap& exports) {
    writer.begin_object();
    for (const auto& [name, entry] : exports) {
        writer.key(name);
        serialize_export_entry(writer, entry);
    }
    writer.end_object();
}

}  // namespace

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
    write_string_list(writer, manifest.keywords);
    writer.key("author");
    writer.optional_string_value(manifest.author);
    writer.key("type");
    writer.optional_string_value(manifest.type);
    writer.key("license");
    writer.optional_string_value(manifest.license);
    writer.key("dependencies-core");
    write_dependency_map(writer, manifest.dependencies_core);
    writer.key("dependencies-sys");
    write_dependency_map(writer, manifest.dependencies_sys);
    writer.key("dependencies-web");
    write_dependency_map(writer, manifest.dependencies_web);
    writer.key("dependencies-design-plugins");
    write_dependency_map(writer, manifest.dependencies_design_plugins);
    writer.key("dependencies-design-soft");
    write_dependency_map(writer, manifest.dependencies_design_soft);
    writer.key("dependencies-model");
    write_dependency_map(writer, manifest.dependencies_model);
    writer.key("test-dependency");
    writer.begin_object();
    for (const auto& [kind, map] : manifest.test_dependency) {
        writer.key(kind);
        write_dependency_map(writer, map);
    }
    writer.end_object();
    writer.key("exports");
    write_exports_map(writer, manifest.exports);
    writer.key("platform-exports");
    writer.begin_object();
    for (const auto& [platform, exports] : manifest.platform_exports) {
        writer.key(platform);
        write_exports_map(writer, exports);
    }
    writer.end_object();
    writer.key("init");
    write_string_list(writer, manifest.init);
    writer.key("auto_update");
    writer.bool_value(manifest.auto_update);
    writer.key("checksums");
    writer.begin_object();
    for (const auto& [path, checksum] : manifest.checksums) {
        writer.key(path);
        write_file_checksum_json_pretty(writer, checksum);
    }
    writer.end_object();
    writer.end_object();
}

}  // namespace tovik
