/*
 * Converts an export entry between JSON and memory, and renders entries and maps as diagnostic
 * text. Reading looks at the kind of the next value: a string is taken as the file, an object goes
 * through read_object_shape, and other kinds are skipped. Syntax errors are passed on as they are,
 * while a well-formed value of the wrong shape ends in one shared message. Writing uses the object
 * form even for an entry that was read from a string.
 */
#include "manifest/export_entry.hpp"

#include "manifest/json_input.hpp"
#include "manifest/json_record.hpp"
#include "manifest/pretty_json_writer.hpp"
#include "base/debug_text.hpp"

namespace tovik {

namespace {

constexpr std::string_view unmatched_message = "data did not match any variant of untagged enum Raw";

// The object shape: `file` (a string, once) and `sha256` (a string or null,
// once); other members are dropped unread. Returns none when the shape fails;
// the object is read to its end either way, so that a syntax error anywhere
// in it still shows as such.
Result<std::optional<ExportEntry>> read_object_shape(JsonInput& input) {
    std::optional<std::string> file;
    std::optional<std::string> sha256;
    // Kept apart from `sha256`, because a null also counts as the one allowed occurrence but
    // leaves `sha256` empty. With {"sha256": null, "sha256": "ab"} the second member is therefore
    // a mismatch.
    bool sha256_met = false;
    bool matches = true;
    auto r = input.read_object("struct variant Raw::Object", [&](const std::string& key, JsonInput& value) -> Result<void> {
        auto kind = value.kind();
        if (!kind) return fail(kind.error());
        // A second `file`, or one that is not a string, fails this test and falls through to the
        // mismatch below.
        if (key == "file" && !file && *kind == JsonKind::string) {
            auto text = value.read_string(json_expected::string);
            if (!text) return fail(text.error());
            file = std::move(*text);
            return {};
        }
        if (key == "sha256" && !sha256_met && (*kind == JsonKind::string || *kind == JsonKind::null)) {
            sha256_met = true;
            auto text = read_optional_string(value);
            if (!text) return fail(text.error());
            sha256 = std::move(*text);
            return {};
        }
        // A known key gets here only when repeated or of the wrong kind. The mismatch is just
        // noted, so that the remaining members are still parsed.
        if (key == "file" || key == "sha256") matches = false;
        return value.skip();
    });
    if (!r) return fail(r.error());
    // An object without `file` is a mismatch too; one without `sha256` is accepted.
    if (!matches || !file) return std::optional<ExportEntry>{};
    return std::optional<ExportEntry>(ExportEntry{std::move(*file), std::move(sha256)});
}

}  // namespace

Result<ExportEntry> deserialize_export_entry(JsonInput& input) {
    auto kind = input.kind();
    if (!kind) return fail(kind.error());
    if (*kind == JsonKind::string) {
        auto file = input.read_string(json_expected::string);
        if (!file) return fail(file.error());
        return ExportEntry{std::move(*file), std::nullopt};
    }
    if (*kind == JsonKind::object) {
        auto entry = read_object_shape(input);
        if (!entry) return fail(entry.error());
        // An empty result means a well-formed object of the wrong shape, which drops to the common
        // error at the end.
        if (*entry) return std::move(**entry);
    } else if (auto skipped = input.skip(); !skipped) {
        return fail(skipped.error());
    }
    return fail(input.error(JsonErrorKind::unmatched_variant, std::string(unmatched_message)));
}

Result<ExportEntry> export_entry_from_value(JsonValue value) {
    return read_json_value_as<ExportEntry>(std::move(value), deserialize_export_entry);
}

void serialize_export_entry(PrettyJsonWriter& writer, const ExportEntry& entry) {
    writer.begin_object();
    writer.key("file");
    writer.string_value(entry.file);
    // An absent digest leaves the key out instead of writing null.
    if (entry.sha256) {
        writer.key("sha256");
        writer.string_value(*entry.sha256);
    }
    writer.end_object();
}

std::string export_entry_debug(const ExportEntry& entry) {
    std::string out = "ExportEntry { file: " + debug_quoted(entry.file) + ", sha256: ";
    out += entry.sha256 ? "Some(" + debug_quoted(*entry.sha256) + ")" : std::string("None");
    out += " }";
    return out;
}

std::string exports_map_debug(const ExportsMap& exports) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, entry] : exports) {
        if (!first) out += ", ";
        first = false;
        out += debug_quoted(name) + ": " + export_entry_debug(entry);
    }
    out += "}";
    return out;
}

}  // namespace tovik
