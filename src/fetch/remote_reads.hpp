// Reading remote locations: a store key or an HTTP(S) address, read whole as
// text or downloaded into a folder, each inside its retry loop.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fetch/location.hpp"
#include "fetch/working_file.hpp"
#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "store/store_reads.hpp"

namespace tovik {

// Reads a location whole as text: up to 3 attempts (1 in startup mode),
// pausing k seconds after failed attempt k while attempts remain, with a
// notice on standard output before each pause. A store key without
// credentials fails at once. The error returned has one text only:
// "读取 {} 失败: {}" with the location and the last attempt's outermost text.
Result<std::string> read_location_text(std::string_view location,
                                       const CancellationToken& token = CancellationToken::none());

// Runs one read the way every read of a location is tried: `attempt` up to
// 3 times (1 in startup mode), pausing k seconds after failed attempt k while
// attempts remain, with the notice "  读取失败 (尝试 {k}/{n}): {}，稍后重试..."
// (the failure's outermost text) on standard output before each pause. A
// cancelled attempt or pause ends it at once. Gives the last attempt's
// failure unchanged.
Result<void> retry_read_attempts(const std::function<Result<void>()>& attempt,
                                 const CancellationToken& token = CancellationToken::none());

// s3_get_object_with_etag tried as retry_read_attempts tries a read: a
// missing object is an answer and never tried again; any other failure is.
// The last attempt's failure text comes back unchanged.
std::expected<std::optional<StoredObject>, std::string> read_store_object_retried(std::string_view bucket,
                                                                                  std::string_view key);

// s3_object_presence tried the same way.
std::expected<ObjectPresence, std::string> object_presence_retried(std::string_view bucket, std::string_view key);

// Downloads a location to `destination` (a folder, under the location's file
// name, or an exact file path): up to 10
// attempts (2 in startup mode), pausing 2^k seconds before attempt k+1, and
// only after failures that `is_retryable_download_error` accepts. Store keys
// resume their working file. Every failure is reported on standard error;
// the result says whether the file is in place. Scratch downloads skip the
// flush to disk. A store object larger than `size_limit` fails at once (by
// its size, else as its bytes arrive), without a retry. With `written`, the
// size and SHA-256 of the file in place, taken while its bytes were written,
// are stored there when the result is true.
bool download_location_to_file(std::string_view location, const DownloadDestination& destination,
                               const CancellationToken& token = CancellationToken::none(),
                               DownloadDurability durability = DownloadDurability::durable,
                               std::optional<std::uint64_t> size_limit = std::nullopt,
                               ContentDigest* written = nullptr);

}  // namespace tovik
