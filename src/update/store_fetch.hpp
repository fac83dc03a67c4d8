// One attempt at a store key: read the object whole as text, or download it
// resumably into a folder. The retry loops around them live in the loader.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "update/working_file.hpp"
#include "utils/cancellation.hpp"
#include "utils/error.hpp"

namespace tovik {

// Bytes asked for by one ranged request of a resumable download.
inline constexpr std::uint64_t store_download_window_bytes = 33554432;

// Reads the object whole and checks that it is UTF-8 (nothing is removed,
// not even a byte-order mark).
Result<std::string> read_s3_object_text(std::string_view key, const CancellationToken& token);

// Downloads the object into `target_dir` under the key's file name: the size
// from a HEAD request, then ranged GETs of at most 32 MiB appended to the
// working file, which a later attempt resumes by its length as long as the
// object's ETag is unchanged. Failures that a retry may cure come back marked
// retryable.
Result<void> download_s3_object_resumable(std::string_view key, const std::filesystem::path& target_dir,
                                          const CancellationToken& token,
                                          DownloadDurability durability = DownloadDurability::durable);

}  // namespace tovik
