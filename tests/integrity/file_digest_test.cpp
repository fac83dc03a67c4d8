/*
 * Checks two file digests: SHA-256 over a whole file, and a sampled SHA-256 over the file size
 * followed by the first and last 4 MiB. Expected values are fixed vectors or come from hashing
 * bytes in memory with OpenSSL, apart from the streamed code. Sparse files make large sizes cheap,
 * and single marked bytes show which offsets affect the sampled digest. The failure cases use the
 * outermost message to tell which step gave up: size check, open, head read or tail read.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "support/scratch_dir.hpp"
#include "integrity/file_digest.hpp"

using namespace tovik;
using tovik::testing::pattern_bytes;
using tovik::testing::read_file;
using tovik::testing::ScratchDir;
using tovik::testing::write_file;

namespace {

// One-shot digest of bytes in memory: an independent reference for the streamed code.
std::string reference_sha256(const std::string& bytes) {
    // 32 bytes is the full SHA-256 output, which becomes 64 hex digits.
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The high half of each byte comes first: 0xba gives 11, then 10, so "ba". The comma operator
    // keeps both appends in the one loop statement.
    for (unsigned i = 0; i < len; ++i) out += hex[md[i] >> 4], out += hex[md[i] & 15];
    return out;
}

// Lowest byte first, whatever the byte order of the machine. For 8388608, which is 0x800000, the
// bytes are 00 00 80 followed by five zero bytes.
std::string little_endian_u64(std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

// A sparse file of `size` bytes with a few marks written into it.
void make_sparse_file(const std::filesystem::path& path, std::uint64_t size,
                      const std::vector<std::pair<std::uint64_t, char>>& marks = {}) {
    // O_TRUNC discards the marks of an earlier call, so a test can rebuild the same path with
    // different ones.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing an empty file this way makes every byte read as zero until a mark is written.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    // Offsets must lie below size, since a write past the end would make the file longer than
    // asked.
    for (auto [offset, byte] : marks) ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
}

constexpr std::uint64_t MiB4 = sampled_digest_part_bytes;

}  // namespace

TEST(FullFileDigest, KnownVectors) {
    ScratchDir dir;
    const struct {
        std::string content;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // A million bytes: many 64 KiB blocks and a partial last one.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        write_file(dir / "f", c.content);
        auto digest = full_file_sha256_hex(dir / "f");
        ASSERT_TRUE(digest) << digest.error().chain();
        EXPECT_EQ(*digest, c.digest) << c.content.size() << " bytes";
    }
}

TEST(FullFileDigest, BlockBoundaries) {
    ScratchDir dir;
    // The sizes sit just below, at and just above one block, and the last one needs several full
    // blocks and then 17 bytes. A dropped or repeated short read would change the digest.
    for (std::uint64_t size : {std::uint64_t{1}, full_digest_block_bytes - 1, full_digest_block_bytes,
                               full_digest_block_bytes + 1, 3 * full_digest_block_bytes + 17}) {
        const std::string content = pattern_bytes(size, static_cast<std::uint32_t>(size));
        write_file(dir / "f", content);
        auto digest = full_file_sha256_hex(dir / "f");
        ASSERT_TRUE(digest);
        EXPECT_EQ(*digest, reference_sha256(content)) << size << " bytes";
    }
}

TEST(FullFileDigest, UnopenableFileNamesThePath) {
    ScratchDir dir;
    auto missing = full_file_sha256_hex(dir / "missing.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "打开文件失败: " + (dir / "missing.bin").string());
    // Error 2 is ENOENT. It is looked for in the whole chain because the outermost message holds
    // only the action and the path.
    EXPECT_NE(missing.error().chain().find("(os error 2)"), std::string::npos);

    // A folder opens but cannot be read.
    auto folder = full_file_sha256_hex(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().outermost(), "读取文件失败: " + dir.path().string());
}

TEST(SampledFileDigest, MinimumSizeCheckedBeforeOpening) {
    ScratchDir dir;
    // The file does not even exist: the size alone decides.
    auto small = sampled_file_sha256_hex(dir / "absent", sampled_digest_min_file_bytes - 1);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().chain(), "抽样摘要要求文件至少 8388608 字节: " + (dir / "absent").string());
    // A single link means no system error lies underneath, as expected when the size is refused
    // before the file is touched.
    EXPECT_EQ(small.error().links().size(), 1u);

    auto at_minimum_missing = sampled_file_sha256_hex(dir / "absent", sampled_digest_min_file_bytes);
    ASSERT_FALSE(at_minimum_missing);
    EXPECT_EQ(at_minimum_missing.error().outermost(), "打开文件失败: " + (dir / "absent").string());
}

TEST(SampledFileDigest, CoversSizeHeadAndTail) {
    ScratchDir dir;
    for (std::uint64_t size : {sampled_digest_min_file_bytes, sampled_digest_min_file_bytes + 1,
                               sampled_digest_min_file_bytes + 4097}) {
        // The marks are the first and last byte of each sampled part. At the minimum size the
        // parts touch, at offsets 4194303 and 4194304; one byte more leaves offset 4194304 outside
        // both.
        make_sparse_file(dir / "f", size, {{0, 'A'}, {MiB4 - 1, 'B'}, {size - MiB4, 'C'}, {size - 1, 'D'}});
        const std::string content = read_file(dir / "f");
        // The order matters to the hash: eight size bytes, then the head, then the tail.
        const std::string expected =
            reference_sha256(little_endian_u64(size) + content.substr(0, MiB4) + content.substr(size - MiB4));
        auto digest = sampled_file_sha256_hex(dir / "f", size);
        ASSERT_TRUE(digest) << digest.error().chain();
        EXPECT_EQ(*digest, expected) << size;
    }
    // At exactly 8 MiB the sample is the whole file.
    make_sparse_file(dir / "f", sampled_digest_min_file_bytes, {{12345, 'x'}, {MiB4 + 99, 'y'}});
    EXPECT_EQ(*sampled_file_sha256_hex(dir / "f", sampled_digest_min_file_bytes),
              reference_sha256(little_endian_u64(sampled_digest_min_file_bytes) + read_file(dir / "f")));
}

TEST(SampledFileDigest, MiddleIsNotSampledButEndsAndSizeAre) {
    ScratchDir dir;
    const std::uint64_t size = std::uint64_t{1} << 30;  // sparse: costs no disk
    make_sparse_file(dir / "f", size);
    // Digest of a file of zeros, against which each variant below is compared.
    const std::string base = *sampled_file_sha256_hex(dir / "f", size);

    // Offset 536870912 is far from both 4 MiB ends, so the digest must stay the same.
    make_sparse_file(dir / "f", size, {{size / 2, 'm'}});
    EXPECT_EQ(*sampled_file_sha256_hex(dir / "f", size), base);
    // This is the last byte of the head, and the next variant marks the first byte of the tail. A
    // sample one byte too short on its inner side would miss them.
    make_sparse_file(dir / "f", size, {{MiB4 - 1, 'h'}});
    EXPECT_NE(*sampled_file_sha256_hex(dir / "f", size), base);
    make_sparse_file(dir / "f", size, {{size - MiB4, 't'}});
    EXPECT_NE(*sampled_file_sha256_hex(dir / "f", size), base);
    // Both ends are still all zeros here, so only the size prefix can make the digest differ.
    make_sparse_file(dir / "f", size + 1);
    EXPECT_NE(*sampled_file_sha256_hex(dir / "f", size + 1), base);
}

TEST(SampledFileDigest, FileShorterThanItsRecordedSize) {
    ScratchDir dir;
    // The file has 4194314 bytes. With a recorded size of 8388618 the tail starts at 8388618 -
    // 4194304 = 4194314, exactly the end of the file, so there is nothing to read.
    make_sparse_file(dir / "f", MiB4 + 10);
    // The head is there but the tail is not.
    auto tail = sampled_file_sha256_hex(dir / "f", sampled_digest_min_file_bytes + 10);
    ASSERT_FALSE(tail);
    EXPECT_EQ(tail.error().outermost(), "读取文件尾部失败: " + (dir / "f").string());

    // Neither part can be filled from 100 bytes; the head error shows that the head is read first.
    make_sparse_file(dir / "f", 100);
    auto head = sampled_file_sha256_hex(dir / "f", sampled_digest_min_file_bytes);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().outermost(), "读取文件头部失败: " + (dir / "f").string());
}
