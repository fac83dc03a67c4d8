// Uploads of one object: a local file, or bytes held in memory staged through
// a private temporary file. Up to three attempts, pausing 1 s and 2 s between
// them through the injectable sleeper. The lines printed are the whole report;
// the result says whether the store accepted the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tovik {

// Files larger than this go up in parts.
inline constexpr std::uint64_t multipart_threshold_bytes = 104'857'600;

// `sha256`, when given, is the file's digest already computed by the caller:
// a single PutObject is signed with it instead of reading the file to hash it.
bool upload_file_with_retries(const std::filesystem::path& path, std::string_view bucket, std::string_view key,
                              std::optional<std::string_view> sha256 = std::nullopt);
bool upload_bytes_with_retries(std::string_view body, std::string_view bucket, std::string_view key);

// One attempt: a single PutObject (canned ACL "public-read", the key's content
// type, Cache-Control "no-cache, max-age=60" for keys ending ".json" or ".js"),
// or the multipart upload for files over the threshold.
bool s3_upload_file(const std::filesystem::path& path, std::string_view bucket, std::string_view key,
                    std::optional<std::string_view> sha256 = std::nullopt);

}  // namespace tovik
