// How a file is kept in the store as chunks, addressed by its SHA-256 digest D:
// chunk i under "large/D/{i:05}" (at least five digits, whatever the count)
// and the info object "large/D/info" holding the `LargeInfo` as pretty JSON.
// The info object is written only after every chunk is stored, so its
// presence means the chunks are complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/file_checksum.hpp"
#include "base/error.hpp"

namespace tovik {

std::string large_info_key(std::string_view digest);
std::string large_chunk_key(std::string_view digest, std::uint64_t index);

// "{\n  \"chunks\": N,\n  \"size\": N\n}" (no line break at the end).
std::string large_info_json_text(const LargeInfo& info);

// The store side of a chunked upload, supplied by the caller.
struct ChunkSetUploader {
    // Stores one chunk file under its key.
    std::function<Result<void>(const std::filesystem::path& chunk, const std::string& key)> upload_chunk;
    // Stores the info object's text under its key.
    std::function<Result<void>(const std::string& text, const std::string& key)> upload_info;
};

// Stores the chunk files in index order, then the info object with
// `chunks` = the number of chunk files and `size` = `file_size`. The first
// failure is returned as is and stops everything after it, so no info object
// is written for a file whose chunks are not all stored. An empty file is an
// info object with chunks 0 and size 0 alone.
Result<void> upload_chunk_set(std::string_view digest, const std::vector<std::filesystem::path>& chunks,
                              std::uint64_t file_size, const ChunkSetUploader& uploader);

// The same order for chunks known by their index alone (chunk i under its
// key, i from 0 to `chunk_count` - 1), for a caller that reads each chunk
// from its range of the file instead of a chunk file.
struct IndexedChunkSetUploader {
    std::function<Result<void>(std::uint64_t index, const std::string& key)> upload_chunk;
    std::function<Result<void>(const std::string& text, const std::string& key)> upload_info;
};
Result<void> upload_chunk_set(std::string_view digest, std::uint64_t chunk_count, std::uint64_t file_size,
                              const IndexedChunkSetUploader& uploader);

}  // namespace tovik
