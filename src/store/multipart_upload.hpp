// A file stored as one object through a multipart upload: parts of 16 MiB
// sent one after another, then the completion; any failure after the upload
// was created sends an abort. Prints one progress line per part.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/s3_client.hpp"

namespace tovik {

inline constexpr std::size_t multipart_part_size = 16 * 1024 * 1024;

std::expected<void, std::string> s3_upload_file_multipart(S3Client& client, const std::filesystem::path& path,
                                                          std::string_view bucket, std::string_view key);

}  // namespace tovik
