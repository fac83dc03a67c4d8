// One attempt at a store key: read the object whole as text, or download it
// resumably into a folder. The retry loops around them live in the loader.
#pragma once

#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fetch/location.hpp"
#include "fetch/working_file.hpp"
#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "store/s3_errors.hpp"

namespace tovik {

// Bytes asked for by one ranged request of a resumable download.
inline constexpr std::uint64_t store_download_window_bytes = 33554432;

// GetObject of a whole document into memory, with a client built for this
// call and the effective bucket; the store client's failure as it is (with
// `body_too_large` for one larger than 16 MiB, which is not read whole).
std::expected<std::string, S3Error> get_whole_store_object(std::string_view key, const CancellationToken& token);

// `bytes` as text when they are UTF-8, else "{key} 不是有效的 UTF-8 文本" over
// the decoder's description of the first bad sequence. Nothing is removed,
// not even a byte-order mark.
Result<std::string> store_object_text(std::string bytes, std::string_view key);

// Reads the object whole and checks that it is UTF-8 (nothing is removed,
// not even a byte-order mark). A document larger than 16 MiB is refused
// ("{} 大小超过 16 MiB，拒绝读取").
Result<std::string> read_s3_object_text(std::string_view key, const CancellationToken& token);

// Downloads the object to `destination` (a folder, under the key's file name,
// or an exact file path): the size
// from a HEAD request, then ranged GETs of at most 32 MiB appended to the
// working file, which a later attempt resumes by its length as long as the
// object's ETag is unchanged. Failures that a retry may cure come back marked
// retryable. An object larger than `size_limit` fails with
// "S3 对象超出允许的大小: {}（最多 {} 字节）": by the size the HEAD request
// gives, before anything is fetched, else as soon as its bytes pass the
// limit (its working file is then deleted). The bytes the GETs send are
// held to the HEAD's size the same way, with or without a limit. With
// `written`, the file's size and SHA-256 are taken while its bytes are
// written (a resumed working file's bytes are read once for it) and stored
// there on success.
Result<void> download_s3_object_resumable(std::string_view key, const DownloadDestination& destination,
                                          const CancellationToken& token,
                                          DownloadDurability durability = DownloadDurability::durable,
                                          std::optional<std::uint64_t> size_limit = std::nullopt,
                                          ContentDigest* written = nullptr);

}  // namespace tovik
