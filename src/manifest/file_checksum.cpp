/*
 * Reads and writes checksum records and reads the descriptor of a chunked file. Each record type
 * has a table of its fields, which read_record uses to hand a field number and its value to a
 * callback. The callback stores the value in a record that starts with its defaults, and the first
 * error ends the reading. A generic value and JSON text go through the same callbacks, so both
 * follow the same field rules.
 */
#include "manifest/file_checksum.hpp"

#include <array>

#include "manifest/json_input.hpp"
#include "manifest/json_record.hpp"
#include "manifest/pretty_json_writer.hpp"

namespace tovik {

namespace {

// The row order matters twice: a row's index is the case number in deserialize_file_checksum, and
// the array form lists its elements in this order. Moving a row without its case would store
// values in the wrong member.
constexpr std::array<RecordField, 4> checksum_fields{{
    {"sha256", true, true},
    {"size", true, true},
    {"sampled", false, false},
    {"sample_bytes", false, false},
}};
constexpr RecordShape checksum_shape{"struct FileChecksum", "struct FileChecksum with 4 elements", checksum_fields};

// Row 0 must stay "chunks", because read_large_info tells the two fields apart by index alone.
constexpr std::array<RecordField, 2> large_info_fields{{
    {"chunks", true, true},
    {"size", true, true},
}};
constexpr RecordShape large_info_shape{"struct LargeInfo", "struct LargeInfo with 2 elements", large_info_fields};

}  // namespace

Result<FileChecksum> deserialize_file_checksum(JsonInput& input) {
    // Optional fields that are absent keep the values set here: {"sha256": "ab", "size": 5} gives
    // `sampled` false and `sample_bytes` 0.
    FileChecksum checksum;
    auto r = read_record(input, checksum_shape, [&](std::size_t field, JsonInput& value) -> Result<void> {
        switch (field) {
            case 0: {
                auto text = value.read_string(json_expected::string);
                if (!text) return fail(text.error());
                checksum.sha256 = std::move(*text);
                return {};
            }
            case 1: {
                auto size = value.read_unsigned(json_expected::unsigned_integer);
                if (!size) return fail(size.error());
                checksum.size = *size;
                return {};
            }
            case 2: {
                auto sampled = value.read_bool(json_expected::boolean);
                if (!sampled) return fail(sampled.error());
                checksum.sampled = *sampled;
                return {};
            }
            // Index 3, `sample_bytes`; a fifth row in the table would land here too unless it gets
            // its own case.
            default: {
                auto bytes = value.read_unsigned(json_expected::unsigned_integer);
                if (!bytes) return fail(bytes.error());
                checksum.sample_bytes = *bytes;
                return {};
            }
        }
    });
    if (!r) return fail(r.error());
    return checksum;
}

Result<FileChecksum> file_checksum_from_value(JsonValue value) {
    return read_json_value_as<FileChecksum>(std::move(value), deserialize_file_checksum);
}

namespace {

Result<LargeInfo> read_large_info(JsonInput& input) {
    LargeInfo info;
    auto r = read_record(input, large_info_shape, [&](std::size_t field, JsonInput& value) -> Result<void> {
        // Both fields are unsigned integers, so one read serves either and only the target
        // differs.
        auto number = value.read_unsigned(json_expected::unsigned_integer);
        if (!number) return fail(number.error());
        (field == 0 ? info.chunks : info.size) = *number;
        return {};
    });
    if (!r) return fail(r.error());
    return info;
}

}  // namespace

Result<LargeInfo> parse_large_info_json(std::string_view text) { return read_json_text_as<LargeInfo>(text, read_large_info); }

// Optional fields are written even at their defaults, so the output spells out what reading would
// otherwise fill in.
void write_file_checksum_json_pretty(PrettyJsonWriter& writer, const FileChecksum& checksum) {
    writer.begin_object();
    writer.key("sha256");
    writer.string_value(checksum.sha256);
    writer.key("size");
    writer.unsigned_value(checksum.size);
    writer.key("sampled");
    writer.bool_value(checksum.sampled);
    writer.key("sample_bytes");
    writer.unsigned_value(checksum.sample_bytes);
    writer.end_object();
}

}  // namespace tovik
