// One file that a package delivers: its path and, once published, its digest.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "manifest/json_value.hpp"
#include "base/error.hpp"

namespace tovik {

class JsonInput;
class PrettyJsonWriter;

struct ExportEntry {
    std::string file;
    std::optional<std::string> sha256;

    bool operator==(const ExportEntry&) const = default;
};

// Export name to entry, kept sorted by name so that output never changes.
using ExportsMap = std::map<std::string, ExportEntry>;

// Reads an entry given as a plain string (the file, no digest) or as an object
// with `file` and an optional `sha256`. Any other value fails with the single
// message "data did not match any variant of untagged enum Raw", after the
// whole value was read.
Result<ExportEntry> deserialize_export_entry(JsonInput& input);

// The same from a generic value (an entry of a manifest edited as a document).
Result<ExportEntry> export_entry_from_value(JsonValue value);

// Writes the entry as an object: `file`, then `sha256` only when present.
void serialize_export_entry(PrettyJsonWriter& writer, const ExportEntry& entry);

// Diagnostic form: ExportEntry { file: "a.exe", sha256: None }.
std::string export_entry_debug(const ExportEntry& entry);
// Diagnostic form of a map: {"main": ExportEntry { ... }, ...}; "{}" when empty.
std::string exports_map_debug(const ExportsMap& exports);

}  // namespace tovik
