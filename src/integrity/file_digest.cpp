/*
 * Computes SHA-256 digests of files as lower-case hex, reading through one block buffer so that
 * memory does not grow with the file. The full digest covers the content up to its end; the
 * sampled one covers the size, the first part and the last part, both read by digest_exact().
 */
#include "integrity/file_digest.hpp"

#include <cerrno>
#include <unistd.h>
#include <vector>

#include "files/file_error_context.hpp"
#include "files/path_display.hpp"
#include "files/posix_file.hpp"
#include "integrity/sha256.hpp"
#include "base/text_format.hpp"

namespace tovik {

namespace {

// Feeds exactly `count` bytes from the current position into the digest;
// a file that ends first is an error.
Result<void> digest_exact(int fd, std::uint64_t count, std::span<unsigned char> buffer, Sha256Hasher& digest) {
    // `buffer` must not be empty, or `count` would never shrink. A count of 10 with a 4-byte
    // buffer takes pieces of 4, 4 and 2.
    while (count > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        auto got = read_up_to(fd, buffer.first(want));
        if (!got) return fail(std::move(got.error()));
        if (*got < want) return fail("unexpected end of file");
        digest.update(buffer.first(want));
        count -= want;
    }
    return {};
}

}  // namespace

Result<std::string> full_file_sha256_hex(const std::filesystem::path& path) {
    auto fd = open_for_reading(path);
    if (!fd) return fail(wrap_error_open_file(std::move(fd.error()), path));
    Sha256Hasher digest;
    std::vector<unsigned char> buffer(full_digest_block_bytes);
    for (;;) {
        auto n = read_some(fd->get(), buffer);
        if (!n) return fail(wrap_error_read_file(std::move(n.error()), path));
        // An empty file ends here at once and gives the digest of no bytes, not an error.
        if (*n == 0) break;
        digest.update(std::span(buffer).first(*n));
    }
    return to_hex_lower(digest.finish());
}

// `size` is taken from the caller, not measured: it is hashed and it places the tail, so it must
// be the file's real length.
Result<std::string> sampled_file_sha256_hex(const std::filesystem::path& path, std::uint64_t size) {
    if (size < sampled_digest_min_file_bytes)
        return fail(format_text("抽样摘要要求文件至少 {} 字节: {}", sampled_digest_min_file_bytes, display_path(path)));
    auto fd = open_for_reading(path);
    if (!fd) return fail(wrap_error_open_file(std::move(fd.error()), path));

    Sha256Hasher digest;
    unsigned char size_le[8];
    // Least significant byte first, whatever the machine's byte order: 0x12345678 becomes 78 56 34
    // 12 00 00 00 00.
    for (int i = 0; i < 8; ++i) size_le[i] = static_cast<unsigned char>(size >> (8 * i));
    digest.update(std::span<const std::uint8_t>(size_le));

    // Both 4 MiB parts stream through one block buffer: memory stays small.
    std::vector<unsigned char> buffer(full_digest_block_bytes);
    if (auto head = digest_exact(fd->get(), sampled_digest_part_bytes, buffer, digest); !head)
        return fail(std::move(head.error()).context(format_text("读取文件头部失败: {}", display_path(path))));
    // The head left the position just after the first part. For 100 MiB the tail starts at
    // 104857600 - 4194304 = 100663296.
    const auto tail_offset = static_cast<off_t>(size - sampled_digest_part_bytes);
    if (::lseek(fd->get(), tail_offset, SEEK_SET) < 0)
        return fail(Error::from_errno(errno).context(format_text("定位文件尾部失败: {}", display_path(path))));
    if (auto tail = digest_exact(fd->get(), sampled_digest_part_bytes, buffer, digest); !tail)
        return fail(std::move(tail.error()).context(format_text("读取文件尾部失败: {}", display_path(path))));
    return to_hex_lower(digest.finish());
}

}  // namespace tovik
