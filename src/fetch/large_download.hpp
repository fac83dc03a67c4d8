// Bringing an exported package file from the store into its folder: as the
// chunk set "large/{digest}/..." when the store has one, else as one object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/file_checksum.hpp"
#include "base/cancellation.hpp"
#include "base/error.hpp"

namespace tovik {

// Downloads the file with SHA-256 `sha256` into `dir`, at `export_target`
// (a relative path, checked before anything is written).
//
// With a digest (64 lower-case hexadecimal characters, refused otherwise)
// the chunk set's info object is read; its chunks are downloaded one by one
// into a private temporary folder, joined into a staging file beside the
// destination, checked for size and digest and only then renamed over the
// destination, so that a failure never touches a file installed earlier.
// When the store has no info object for the digest (missing or denied), or
// without a digest, the file is downloaded whole from `key`; with a digest
// that download is verified as well and deleted when it does not match.
Result<void> download_store_file(std::string_view key, const std::filesystem::path& dir,
                                 std::string_view export_target, const std::optional<std::string>& sha256,
                                 const CancellationToken& token = CancellationToken::none());

// Reads "large/{digest}/info" once, without retries: the info, none when the
// store says the object is missing or may not be read, or an error.
Result<std::optional<LargeInfo>> read_large_info(std::string_view digest, const CancellationToken& token);

// True when a text names a missing or denied object: it holds, in any letter
// case, "nosuchkey", "not found", "notfound", "404", "403", "forbidden",
// "accessdenied" or "access denied".
bool is_missing_or_denied_error(std::string_view text);

// True for 64 lower-case hexadecimal characters.
bool is_sha256_hex(std::string_view digest);

}  // namespace tovik
