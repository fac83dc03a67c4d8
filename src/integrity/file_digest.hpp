// SHA-256 digests of files on disk, as lower-case hexadecimal text: the full
// digest of the content, and the sampled digest that covers only the size
// and the first and last 4 MiB of a large file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace tovik {

// The size and SHA-256 (lower-case hexadecimal) of a file's content, taken
// while its bytes were written to it: a check of that file needs no second
// reading of it.
struct ContentDigest {
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const ContentDigest&) const = default;
};

// Block size of the streamed full digest.
inline constexpr std::size_t full_digest_block_bytes = 65536;
// The sampled digest reads this many bytes at each end of the file...
inline constexpr std::uint64_t sampled_digest_part_bytes = 4194304;
// ...and so needs a file of at least this size.
inline constexpr std::uint64_t sampled_digest_min_file_bytes = 2 * sampled_digest_part_bytes;

// Digest of the whole content, read front to back in 64 KiB blocks.
// Errors: "打开文件失败: {}", "读取文件失败: {}".
Result<std::string> full_file_sha256_hex(const std::filesystem::path& path);

// Digest of: `size` as 8 bytes little-endian, the first 4 MiB, the last 4 MiB.
// `size` is the file's length as its metadata gave it.
// Errors: "抽样摘要要求文件至少 {} 字节: {}" (checked before the file is
// opened), "打开文件失败: {}", "读取文件头部失败: {}", "定位文件尾部失败: {}",
// "读取文件尾部失败: {}".
Result<std::string> sampled_file_sha256_hex(const std::filesystem::path& path, std::uint64_t size);

}  // namespace tovik
