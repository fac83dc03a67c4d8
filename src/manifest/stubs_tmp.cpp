// Temporary bodies until the readers and writers land.
#include "manifest/export_entry.hpp"
#include "manifest/file_checksum.hpp"
#include "manifest/json_error.hpp"
#include "manifest/json_input.hpp"
#include "manifest/json_value.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/pretty_json_writer.hpp"
#include "manifest/setup_file.hpp"
#include "manifest/tovik_config.hpp"
#include "utils/atomic_file.hpp"

namespace tovik {
// Ignores its text and fails with the same message for any input, so callers take their error
// path.
Result<JsonValue> parse_json_value(std::string_view) { return fail("not built yet"); }
// Returns an empty string, which is not a JSON text; the signature leaves no way to report a
// failure.
std::string value_to_pretty_json(const JsonValue&) { return {}; }
// This and the two position queries answer none for every error, so a caller gets no kind, line or
// column to show.
std::optional<JsonErrorKind> json_error_kind(const Error&) { return std::nullopt; }
std::optional<long long> json_error_line(const Error&) { return std::nullopt; }
std::optional<long long> json_error_column(const Error&) { return std::nullopt; }
// The callback is not invoked, so whatever it would fill keeps its earlier contents.
Result<void> read_json_text(std::string_view, const std::function<Result<void>(JsonInput&)>&) { return fail("not built yet"); }
Result<void> read_json_value(JsonValue&, const std::function<Result<void>(JsonInput&)>&) { return fail("not built yet"); }
Result<ExportEntry> deserialize_export_entry(JsonInput&) { return fail("not built yet"); }
// Writes nothing, not even a null.
void serialize_export_entry(PrettyJsonWriter&, const ExportEntry&) {}
std::string export_entry_debug(const ExportEntry&) { return {}; }
std::string exports_map_debug(const ExportsMap&) { return {}; }
Result<FileChecksum> deserialize_file_checksum(JsonInput&) { return fail("not built yet"); }
// The value is taken by value: a caller that moves one in gives it up although the call fails.
Result<FileChecksum> file_checksum_from_value(JsonValue) { return fail("not built yet"); }
Result<LargeInfo> parse_large_info_json(std::string_view) { return fail("not built yet"); }
void write_file_checksum_json_pretty(PrettyJsonWriter&, const FileChecksum&) {}
Result<TovikConfig> parse_manifest_json(std::string_view) { return fail("not built yet"); }
Result<TovikConfig> manifest_from_value(JsonValue) { return fail("not built yet"); }
void serialize_manifest_pretty(const TovikConfig&, PrettyJsonWriter&) {}
Result<std::vector<PackageLock>> read_lock_packages() { return fail("not built yet"); }
// Nothing is stored; the failure tells the caller so.
Result<void> write_lock_packages(const std::vector<PackageLock>&) { return fail("not built yet"); }
// Fails instead of returning an empty optional, so callers do not mistake the answer for "no such
// package".
Result<std::optional<PackageLock>> find_lock_package(std::string_view) { return fail("not built yet"); }
Result<std::optional<std::string>> locked_package_version(std::string_view) { return fail("not built yet"); }
Result<void> upsert_lock_package(std::optional<std::string>, std::string, std::string, std::optional<std::string>,
                                 std::string, std::vector<std::vector<std::string>>) { return fail("not built yet"); }
Result<void> remove_lock_package(std::string_view) { return fail("not built yet"); }
Result<TovikLock> parse_lock_json(std::string_view) { return fail("not built yet"); }
std::string lock_to_pretty_json(const TovikLock&) { return {}; }
// setup_file.cpp defines this function and the next as well. A program may hold only one
// definition of each, so these bodies and that file cannot be linked together; the same goes for
// the writer bodies below and pretty_json_writer.cpp.
Result<SetupFile> parse_setup_file_json(std::string_view) { return fail("not built yet"); }
Result<SetupRequest> deserialize_setup_request(JsonInput&) { return fail("not built yet"); }
// Touches no file, so an existing one at the path keeps its contents.
Result<void> write_file_replacing(const std::filesystem::path&, std::string_view) { return fail("not built yet"); }
// out_ is a reference and must be bound here; the string has to outlive the writer.
PrettyJsonWriter::PrettyJsonWriter(std::string& out, std::size_t indent_unit, std::size_t depth)
    : out_(out), indent_unit_(indent_unit), base_depth_(depth) {}
// With empty bodies frames_ never grows, so depth() keeps returning the starting depth.
void PrettyJsonWriter::begin_object() {}
void PrettyJsonWriter::end_object() {}
void PrettyJsonWriter::begin_array() {}
void PrettyJsonWriter::end_array() {}
// Leaves after_key_ false and the text unchanged.
void PrettyJsonWriter::key(std::string_view) {}
void PrettyJsonWriter::null_value() {}
void PrettyJsonWriter::bool_value(bool) {}
void PrettyJsonWriter::unsigned_value(std::uint64_t) {}
void PrettyJsonWriter::signed_value(std::int64_t) {}
void PrettyJsonWriter::float_value(double) {}
void PrettyJsonWriter::string_value(std::string_view) {}
void PrettyJsonWriter::optional_string_value(const std::optional<std::string>&) {}
void PrettyJsonWriter::value(const JsonValue&) {}
// Appends nothing, not even the quotation marks of an empty string.
void append_json_string(std::string&, std::string_view) {}
std::string format_json_float(double) { return {}; }
}  // namespace tovik
