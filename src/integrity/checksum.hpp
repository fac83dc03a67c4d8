// File checksums: the full record of a file, the check of a file against a
// record (size first, then the full or the sampled digest), and the check of a
// downloaded file against a manifest's `checksums` that deletes a bad file.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "files/posix_file.hpp"
#include "integrity/file_digest.hpp"
#include "manifest/file_checksum.hpp"
#include "manifest/json_value.hpp"
#include "base/error.hpp"

namespace tovik {

// Size from the metadata (taken before reading), SHA-256 of the whole content;
// `sampled` false, `sample_bytes` 0.
// Errors: "读取文件大小失败: {}", "打开文件失败: {}", "读取文件失败: {}".
Result<FileChecksum> compute_file_sha256(const std::filesystem::path& path);

// A file's checksum record together with the digest of each of its 4 MiB
// chunks, all from one reading of the content.
struct ChunkedChecksum {
    FileChecksum checksum;
    std::vector<std::string> chunk_sha256;  // lower-case hex, chunk 0 first
};

// As compute_file_sha256, hashing each 4 MiB chunk beside the whole content
// (side by side, on threads of their own); the size measured first fixes the
// number of chunks read, and the record's size is that of the bytes read.
// Errors: "读取文件大小失败: {}", "打开文件失败: {}", "读取文件失败: {}".
Result<ChunkedChecksum> compute_chunked_file_sha256(const std::filesystem::path& path);
// The same from a file already open for reading (`path` names it in errors);
// its size is measured on the open file.
Result<ChunkedChecksum> compute_chunked_file_sha256(UniqueFd file, const std::filesystem::path& path);

// Errors: "读取文件大小失败: {}", "文件大小不匹配: {}（期望 {}，实际 {}）", the
// digest errors, "SHA-256 不匹配: {}（期望 {}，实际 {}）". Digests compare as
// exact text: an upper-case record never matches. `written`, when given, is
// the digest taken while this run wrote the file: when its size is the file's,
// the whole-file digest is taken from it instead of reading the file again.
Result<void> verify_file_against_checksum(const std::filesystem::path& path, const FileChecksum& expected,
                                          const ContentDigest* written = nullptr);

// The manifest's checksum entry of a file: "{platform}/{name}" for the current
// platform, else `name`; null when there is none.
const FileChecksum* find_checksum_entry(std::string_view name, const std::map<std::string, FileChecksum>& checksums);

// Looks up "{platform}/{name}", then `name`; without an entry the file is not
// touched. A verified file prints "  校验通过: {} ({})"; a file that fails is
// deleted and the error comes back under "校验失败，已删除文件: {}".
// `written` as for verify_file_against_checksum.
Result<void> verify_file_checksum_or_delete(const std::filesystem::path& path, std::string_view name,
                                            const std::map<std::string, FileChecksum>& checksums,
                                            const ContentDigest* written = nullptr);

// The record as a generic object with all four members.
JsonValue file_checksum_to_json_value(const FileChecksum& checksum);

}  // namespace tovik
