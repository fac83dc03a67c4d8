// Uploads of one object: a local file, or bytes held in memory staged through
// a private temporary file. Up to three attempts, pausing 1 s and 2 s between
// them through the injectable sleeper. The lines printed are the whole report;
// the result says whether the store accepted the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/console.hpp"

namespace tovik {

// Files larger than this go up in parts.
inline constexpr std::uint64_t multipart_threshold_bytes = 104'857'600;

// `sha256`, when given, is the file's digest already computed by the caller:
// a single PutObject is signed with it instead of reading the file to hash it.
bool upload_file_with_retries(const std::filesystem::path& path, std::string_view bucket, std::string_view key,
                              std::optional<std::string_view> sha256 = std::nullopt);
bool upload_bytes_with_retries(std::string_view body, std::string_view bucket, std::string_view key);

// Bytes the caller read from a file and hashed (`sha256`), uploaded with the
// lines of upload_file_with_retries (the size first, then the attempts), each
// attempt one PutObject sent from memory and signed with that digest: what
// goes up is exactly what was hashed, whatever happens to the file meanwhile.
// Meant for pieces well below the multipart threshold (a 4 MiB chunk).
bool upload_read_bytes_with_retries(std::span<const unsigned char> bytes, std::string_view bucket,
                                    std::string_view key, std::string_view sha256);

// A write that must not replace what another writer stored since the object
// was read: it must still carry the ETag read (If-Match), or still be absent
// (If-None-Match: *). Neither set: an ordinary write.
struct WriteCondition {
    std::optional<std::string> if_match;
    bool if_none_match = false;
};

enum class ConditionalUpload { stored, conflict, failed };

// Uploads `body` as upload_bytes_with_retries does, under `condition`, with
// its lines written to `out`. A refused condition (412 Precondition Failed,
// or 404 for If-Match: the object has gone) ends the attempts at once as a
// conflict, with no line of its own: the same write would be refused again.
// A store that ignores conditions simply stores the body.
ConditionalUpload upload_bytes_if(std::string_view body, std::string_view bucket, std::string_view key,
                                  const WriteCondition& condition, ConsoleSink& out);

// One attempt: a single PutObject (canned ACL "public-read", the key's content
// type, Cache-Control "no-cache, max-age=60" for keys ending ".json" or ".js"),
// or the multipart upload for files over the threshold.
bool s3_upload_file(const std::filesystem::path& path, std::string_view bucket, std::string_view key,
                    std::optional<std::string_view> sha256 = std::nullopt);

}  // namespace tovik
