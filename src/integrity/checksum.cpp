/*
 * Computes file checksums and compares files with the records of a manifest. A check compares
 * sizes first, then obtains one digest: sampled, taken over from the caller's own writing, or read
 * from the whole file. The download check builds on it by looking up the record, deleting a file
 * that fails, and printing a line for one that passes. Chunked hashing is left to
 * `hash_file_chunks`, whose result is only reshaped here.
 */
#include "integrity/checksum.hpp"

#include <unistd.h>

#include "manifest/platform.hpp"
#include "base/console.hpp"
#include "integrity/chunk_files.hpp"
#include "integrity/file_digest.hpp"
#include "files/file_error_context.hpp"
#include "files/path_display.hpp"
#include "files/posix_file.hpp"
#include "base/text_format.hpp"

namespace tovik {

namespace {

Result<std::uint64_t> size_from_metadata(const std::filesystem::path& path) {
    auto size = file_size_of(path);
    if (!size) return fail(wrap_error_file_size(std::move(size.error()), path));
    return size;
}

}  // namespace

// The pointer leads into `checksums`, so it is valid only while that map and its entry exist. The
// key with the platform is tried first, so a record for this platform wins over a general one of
// the same name.
const FileChecksum* find_checksum_entry(std::string_view name, const std::map<std::string, FileChecksum>& checksums) {
    const std::string platform_key = format_text("{}/{}", current_platform(), name);
    if (auto it = checksums.find(platform_key); it != checksums.end()) return &it->second;
    if (auto it = checksums.find(std::string(name)); it != checksums.end()) return &it->second;
    return nullptr;
}

Result<FileChecksum> compute_file_sha256(const std::filesystem::path& path) {
    // Size and digest come from two separate accesses. A file that changes in between can get a
    // record whose size does not belong to its digest, so callers should pass a file that is no
    // longer being written.
    auto size = size_from_metadata(path);
    if (!size) return fail(std::move(size.error()));
    auto digest = full_file_sha256_hex(path);
    if (!digest) return fail(std::move(digest.error()));
    return FileChecksum{.sha256 = std::move(*digest), .size = *size, .sampled = false, .sample_bytes = 0};
}

namespace {

// Shared by both overloads below. The result is taken by value so that the digest strings can be
// moved out of it instead of copied.
Result<ChunkedChecksum> chunked_checksum_of(Result<HashedChunks> hashed) {
    if (!hashed) return fail(std::move(hashed.error()));
    return ChunkedChecksum{
        .checksum = FileChecksum{.sha256 = std::move(hashed->sha256), .size = hashed->size, .sampled = false, .sample_bytes = 0},
        .chunk_sha256 = std::move(hashed->chunk_sha256)};
}

}  // namespace

Result<ChunkedChecksum> compute_chunked_file_sha256(const std::filesystem::path& path) {
    return chunked_checksum_of(hash_file_chunks(path));
}

// Takes over the descriptor: it is moved on to the hashing, so the caller no longer holds it
// afterwards.
Result<ChunkedChecksum> compute_chunked_file_sha256(UniqueFd file, const std::filesystem::path& path) {
    return chunked_checksum_of(hash_file_chunks(std::move(file), path));
}

Result<void> verify_file_against_checksum(const std::filesystem::path& path, const FileChecksum& expected,
                                          const ContentDigest* written) {
    auto actual_size = size_from_metadata(path);
    if (!actual_size) return fail(std::move(actual_size.error()));
    // A wrong size settles the matter without reading any content, which spares hashing a large
    // file that was cut short.
    if (*actual_size != expected.size)
        return fail(format_text("文件大小不匹配: {}（期望 {}，实际 {}）", display_path(path), expected.size, *actual_size));

    std::string actual;
    // This case must come before `written`: a sampled record holds a digest made another way, so a
    // digest of the whole content cannot be compared with it.
    if (expected.sampled) {
        auto sampled = sampled_file_sha256_hex(path, *actual_size);
        if (!sampled) return fail(std::move(sampled.error()));
        actual = std::move(*sampled);
    } else if (written != nullptr && written->size == *actual_size) {
        // Reached only when the sizes agree. If 900 bytes were written but the file now has 1000,
        // the digest is ignored and the file is read in full.
        actual = written->sha256;
    } else {
        auto full = compute_file_sha256(path);
        if (!full) return fail(std::move(full.error()));
        actual = std::move(full->sha256);
    }
    if (actual != expected.sha256)
        return fail(format_text("SHA-256 不匹配: {}（期望 {}，实际 {}）", display_path(path), expected.sha256, actual));
    return {};
}

Result<void> verify_file_checksum_or_delete(const std::filesystem::path& path, std::string_view name,
                                            const std::map<std::string, FileChecksum>& checksums,
                                            const ContentDigest* written) {
    const FileChecksum* entry = find_checksum_entry(name, checksums);
    // No record counts as success and prints nothing, so a caller cannot tell an unchecked file
    // from a verified one by the result.
    if (entry == nullptr) return {};
    // Any failure leads to deletion, not just a mismatch: a file whose size or content could not
    // be read is unlinked too.
    if (auto verified = verify_file_against_checksum(path, *entry, written); !verified) {
        // The caller sees the same error whether or not the file could be deleted.
        ::unlink(path.c_str());
        return fail(std::move(verified.error()).context(format_text("校验失败，已删除文件: {}", display_path(path))));
    }
    print_line(format_text("  校验通过: {} ({})", name, entry->sha256));
    return {};
}

JsonValue file_checksum_to_json_value(const FileChecksum& checksum) {
    return JsonValue{{"sha256", checksum.sha256},
                     {"size", checksum.size},
                     {"sampled", checksum.sampled},
                     {"sample_bytes", checksum.sample_bytes}};
}

}  // namespace tovik
