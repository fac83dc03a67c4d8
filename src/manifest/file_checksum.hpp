// The checksum record of one delivered file and the descriptor of a file
// stored as numbered chunks, with their JSON reading and writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "manifest/json_value.hpp"
#include "base/error.hpp"

namespace tovik {

class JsonInput;
class PrettyJsonWriter;

struct FileChecksum {
    // SHA-256 in hexadecimal, of the whole file or (when `sampled`) of its sample.
    std::string sha256;
    // The file's length in bytes.
    std::uint64_t size = 0;
    bool sampled = false;
    // Carried with the entry; verification does not use it.
    std::uint64_t sample_bytes = 0;

    bool operator==(const FileChecksum&) const = default;
};

struct LargeInfo {
    // The number of chunk objects, numbered from 0.
    std::uint64_t chunks = 0;
    // The file's total length in bytes.
    std::uint64_t size = 0;

    bool operator==(const LargeInfo&) const = default;
};

// Reads a checksum entry (an object, or the array form [sha256, size, sampled,
// sample_bytes]). `sha256` and `size` are required, `sampled` defaults to
// false and `sample_bytes` to 0.
Result<FileChecksum> deserialize_file_checksum(JsonInput& input);
// The same from a generic value (members visited in key order; no positions).
Result<FileChecksum> file_checksum_from_value(JsonValue value);

// Reads the whole text of a "large/{}/info" descriptor.
Result<LargeInfo> parse_large_info_json(std::string_view text);

// Writes the entry as an object with "sha256", "size", "sampled" and
// "sample_bytes", always all four, in this order.
void write_file_checksum_json_pretty(PrettyJsonWriter& writer, const FileChecksum& checksum);

}  // namespace tovik
