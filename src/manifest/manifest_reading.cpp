// Reading tovik.json into a TovikConfig, from text or from a generic value.
#include <array>

#include "manifest/json_input.hpp"
#include "manifest/json_record.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

namespace {

// The position of a row is the field number that read_manifest_field switches on: "name" is 0,
// "type" is 6, "checksums" is 19. Inserting or moving a row means renumbering the cases there, or
// values land in the wrong member.
constexpr std::array<RecordField, 20> manifest_fields{{
    {"name", true, true},
    {"uuid"},
    {"version", true, true},
    {"description"},
    {"keywords"},
    {"author"},
    {"type"},
    {"license"},
    {"dependencies-core"},
    {"dependencies-sys"},
    {"dependencies-web"},
    {"dependencies-design-plugins"},
    {"dependencies-design-soft"},
    {"dependencies-model"},
    {"test-dependency"},
    {"exports"},
    {"platform-exports"},
    {"init"},
    {"auto_update"},
    {"checksums"},
}};
// The text spells out the number of fields, so it has to change together with the size of
// manifest_fields.
constexpr RecordShape manifest_shape{"struct TovikConfig", "struct TovikConfig with 20 elements", manifest_fields};

// Wrapped as a function of its own so that it can read the plain exports and also serve as the
// element reader for each platform's map in field 16.
Result<ExportsMap> read_exports_map(JsonInput& input) {
    return read_map<ExportEntry>(input, deserialize_export_entry);
}

// Reads one value with the reader that fits the member and passes the result to store_field, whose
// outcome goes straight back to the record reader. The field number must be an index into
// manifest_fields.
Result<void> read_manifest_field(TovikConfig& m, std::size_t field, JsonInput& value) {
    switch (field) {
        // Name and version use the plain string reader, unlike the optional texts such as uuid. A
        // blank string is not refused at this point; validate_manifest does that later.
        case 0: return store_field(m.name, value.read_string(json_expected::string));
        case 1: return store_field(m.uuid, read_optional_string(value));
        case 2: return store_field(m.version, value.read_string(json_expected::string));
        case 3: return store_field(m.description, read_optional_string(value));
        case 4: return store_field(m.keywords, read_string_list(value));
        case 5: return store_field(m.author, read_optional_string(value));
        case 6: return store_field(m.type, read_optional_string(value));
        case 7: return store_field(m.license, read_optional_string(value));
        case 8: return store_field(m.dependencies_core, read_string_map(value));
        case 9: return store_field(m.dependencies_sys, read_string_map(value));
        case 10: return store_field(m.dependencies_web, read_string_map(value));
        case 11: return store_field(m.dependencies_design_plugins, read_string_map(value));
        case 12: return store_field(m.dependencies_design_soft, read_string_map(value));
        case 13: return store_field(m.dependencies_model, read_string_map(value));
        // Two levels deep: the outer key is a dependency kind as written, and each value under it
        // is read as an ordinary dependency map.
        case 14: return store_field(m.test_dependency, read_map<DependencyMap>(value, read_string_map));
        case 15: return store_field(m.exports, read_exports_map(value));
        case 16: return store_field(m.platform_exports, read_map<ExportsMap>(value, read_exports_map));
        case 17: return store_field(m.init, read_string_list(value));
        case 18: return store_field(m.auto_update, value.read_bool(json_expected::boolean));
        // Takes field 19, the last row of the table. A row added after it would also end up here
        // until it gets a case of its own.
        default: return store_field(m.checksums, read_map<FileChecksum>(value, deserialize_file_checksum));
    }
}

// The lambda fills the local manifest by reference while read_record walks the input. A field it
// is not called for keeps the initial value from TovikConfig, and on failure the partly filled
// manifest is dropped and only the error returned.
Result<TovikConfig> read_manifest(JsonInput& input) {
    TovikConfig manifest;
    auto r = read_record(input, manifest_shape, [&](std::size_t field, JsonInput& value) {
        return read_manifest_field(manifest, field, value);
    });
    if (!r) return fail(r.error());
    return manifest;
}

}  // namespace

Result<TovikConfig> parse_manifest_json(std::string_view text) {
    return read_json_text_as<TovikConfig>(text, read_manifest);
}

// Shares read_manifest with the text route, so both accept the same fields. The value is taken by
// copy and moved on, so a caller that no longer needs it can move it in.
Result<TovikConfig> manifest_from_value(JsonValue value) {
    return read_json_value_as<TovikConfig>(std::move(value), read_manifest);
}

}  // namespace tovik
