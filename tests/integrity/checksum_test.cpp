/*
 * Checks how files are measured and compared with recorded checksums, from plain SHA-256 records
 * to sampled records of large files and the step that deletes a file after a failed check. A
 * FileChecksum carries the digest, the size and whether the digest was sampled. Verification
 * compares the size first and the digest second, and several tests depend on that order. The
 * VerifyOrDelete tests add the choice of a record by platform and file name, and look at both the
 * captured console text and whether the file survives.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "integrity/checksum.hpp"
#include "base/console.hpp"
#include "integrity/file_digest.hpp"
#include "integrity/sha256.hpp"

using namespace tovik;
using tovik::testing::pattern_bytes;
using tovik::testing::ScratchDir;
using tovik::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The SHA-256 of the three bytes "abc", in lower-case hex as the functions under test return it.
const std::string abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string upper(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Creates a file of the given size that reads as zeros without writing its content, which keeps
// the 64 MiB cases cheap. With mark_at set, one byte at that offset becomes "!". UINT64_MAX means
// no mark.
void make_sparse_file(const fs::path& path, std::uint64_t size, std::uint64_t mark_at = UINT64_MAX) {
    // O_TRUNC empties an existing file first, so a mark from an earlier call on the same path does
    // not survive.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    if (mark_at != UINT64_MAX) {
        ASSERT_EQ(::pwrite(fd, "!", 1, static_cast<off_t>(mark_at)), 1);
    }
    ::close(fd);
}

}  // namespace

TEST(ComputeFileSha256, RecordOfAFile) {
    ScratchDir dir;
    write_file(dir / "empty", "");
    EXPECT_EQ(*compute_file_sha256(dir / "empty"),
              (FileChecksum{.sha256 = empty_digest, .size = 0, .sampled = false, .sample_bytes = 0}));
    write_file(dir / "abc", "abc");
    EXPECT_EQ(*compute_file_sha256(dir / "abc"),
              (FileChecksum{.sha256 = abc_digest, .size = 3, .sampled = false, .sample_bytes = 0}));
}

TEST(ComputeFileSha256, MissingFile) {
    ScratchDir dir;
    auto r = compute_file_sha256(dir / "nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "读取文件大小失败: " + (dir / "nope").string());
    // System error 2 is ENOENT, so the cause of the failure remains visible in the chain.
    EXPECT_NE(r.error().chain().find("(os error 2)"), std::string::npos);
}

// The first reading of a publish: the same record as compute_file_sha256,
// with each 4 MiB chunk's digest from the same pass.
TEST(ComputeChunkedFileSha256, RecordAndEachChunksDigest) {
    ScratchDir dir;
    constexpr std::uint64_t chunk = 4194304;
    // The sizes give 0, 1, 1, 2 and 3 chunks: nothing, less than one chunk, exactly one, one byte
    // more, and two with a short tail.
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{3}, chunk, chunk + 1, 2 * chunk + 17}) {
        const std::string bytes = pattern_bytes(size, static_cast<std::uint32_t>(size % 97));
        const fs::path p = dir / "file";
        write_file(p, bytes);
        auto reading = compute_chunked_file_sha256(p);
        ASSERT_TRUE(reading) << reading.error().chain();
        EXPECT_EQ(reading->checksum, *compute_file_sha256(p)) << size;
        std::vector<std::string> expected;
        // For size 0 the loop adds nothing, so no chunk digest is expected. For the last chunk
        // substr stops at the end of the content, as with the 17 bytes left over from 2 * chunk +
        // 17.
        for (std::uint64_t at = 0; at < size; at += chunk) expected.push_back(sha256_hex(bytes.substr(at, chunk)));
        EXPECT_EQ(reading->chunk_sha256, expected) << size;
    }

    auto missing = compute_chunked_file_sha256(dir / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(), "读取文件大小失败: " + (dir / "nope").string() + ": No such file or directory (os error 2)");
    fs::create_directory(dir / "folder");
    // A folder fails whatever size it reports: some file systems give an
    // empty folder (and /proc every folder) the size 0, which asks for no chunk.
    for (const fs::path& folder_path : {dir / "folder", fs::path("/proc/sys")}) {
        auto folder = compute_chunked_file_sha256(folder_path);
        ASSERT_FALSE(folder) << folder_path;
        EXPECT_EQ(folder.error().chain(), "读取文件失败: " + folder_path.string() + ": Is a directory (os error 21)");
    }
}

TEST(VerifyFileAgainstChecksum, FullDigestComparedAsExactText) {
    ScratchDir dir;
    const fs::path p = dir / "abc";
    write_file(p, "abc");
    // The digest is compared as text, so the right digest in upper case or with surrounding white
    // space is refused as well. The error quotes the expected text just as the record gave it.
    const struct {
        std::string sha256;
        bool ok;
    } cases[] = {
        {abc_digest, true},
        {upper(abc_digest), false},
        {" " + abc_digest, false},
        {abc_digest + "\n", false},
        {empty_digest, false},
    };
    for (const auto& c : cases) {
        auto r = verify_file_against_checksum(p, FileChecksum{.sha256 = c.sha256, .size = 3, .sampled = false, .sample_bytes = 0});
        EXPECT_EQ(r.has_value(), c.ok) << c.sha256;
        if (!c.ok) {
            EXPECT_EQ(r.error().chain(),
                      "SHA-256 不匹配: " + p.string() + "（期望 " + c.sha256 + "，实际 " + abc_digest + "）");
        }
    }
}

TEST(VerifyFileAgainstChecksum, SizeIsCheckedFromMetadataBeforeAnyRead) {
    ScratchDir dir;
    // Opening a pipe with no writer would block: a result proves nothing was read.
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A pipe reports size 0, so the expected 5 already fails. The digest "x" could not match
    // anything, yet the message speaks of the size, which shows that the digest was not reached.
    auto r = verify_file_against_checksum(fifo, FileChecksum{.sha256 = "x", .size = 5, .sampled = false, .sample_bytes = 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "文件大小不匹配: " + fifo.string() + "（期望 5，实际 0）");

    write_file(dir / "abc", "abc");
    // The digest is wrong too and the file is far too small for sampling, but the size mismatch is
    // what gets reported.
    auto sized = verify_file_against_checksum(dir / "abc", FileChecksum{.sha256 = "wrong", .size = 4, .sampled = true, .sample_bytes = 0});
    ASSERT_FALSE(sized);
    EXPECT_EQ(sized.error().chain(), "文件大小不匹配: " + (dir / "abc").string() + "（期望 4，实际 3）");
}

TEST(VerifyFileAgainstChecksum, ADigestTakenWhileWritingStandsInForTheReadingOfItsFile) {
    ScratchDir dir;
    const fs::path p = dir / "abc";
    write_file(p, "abc");
    const FileChecksum expected{.sha256 = abc_digest, .size = 3, .sampled = false, .sample_bytes = 0};
    // The file always holds "abc". The digest passed along replaces reading it only if its length
    // equals the expected size: {3, empty_digest} is believed and fails, while {4, empty_digest}
    // is ignored and the file's real content passes.
    const struct {
        std::string name;
        ContentDigest written;
        std::string failure;  // empty: verified
    } cases[] = {
        {"as written", {3, abc_digest}, ""},
        // The digest comes from what was written, with the message of a digest read from the file.
        {"written other bytes", {3, empty_digest}, "SHA-256 不匹配: " + p.string() + "（期望 " + abc_digest + "，实际 " +
                                                       empty_digest + "）"},
        // A record of another size says nothing about the file: it is read.
        {"record of another length", {4, empty_digest}, ""},
    };
    for (const auto& c : cases) {
        auto r = verify_file_against_checksum(p, expected, &c.written);
        EXPECT_EQ(r.has_value(), c.failure.empty()) << c.name;
        if (!r) {
            EXPECT_EQ(r.error().chain(), c.failure) << c.name;
        }
    }
    // The size still comes from the file, before the digest.
    const ContentDigest four{4, abc_digest};
    // Both the record and the digest in hand say 4 bytes, but the file has 3. Agreement between
    // those two must not hide a file of the wrong length on disk.
    auto sized = verify_file_against_checksum(p, FileChecksum{abc_digest, 4, false, 0}, &four);
    ASSERT_FALSE(sized);
    EXPECT_EQ(sized.error().chain(), "文件大小不匹配: " + p.string() + "（期望 4，实际 3）");
}

TEST(VerifyFileAgainstChecksum, SampledRecords) {
    ScratchDir dir;
    const fs::path p = dir / "big";
    // One byte below the 8388608-byte minimum for a sampled digest. The recorded size matches the
    // file, so the check gets past the size comparison and fails on the minimum.
    make_sparse_file(p, 8388607);
    auto small = verify_file_against_checksum(p, FileChecksum{.sha256 = "x", .size = 8388607, .sampled = true, .sample_bytes = 0});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().chain(), "抽样摘要要求文件至少 8388608 字节: " + p.string());

    // A sampled record of a 64 MiB file: the middle is not covered, the ends and size are.
    const std::uint64_t size = 64ull << 20;
    make_sparse_file(p, size);
    const std::string digest = *sampled_file_sha256_hex(p, size);
    // The recorded sample_bytes does not influence the check: zero, one, 8 MiB and the largest
    // value are all accepted with the same digest.
    for (std::uint64_t sample_bytes : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{8388608}, UINT64_MAX}) {
        EXPECT_TRUE(verify_file_against_checksum(p, FileChecksum{.sha256 = digest, .size = size, .sampled = true, .sample_bytes = sample_bytes}))
            << sample_bytes;
    }
    // The changed byte lies at 32 MiB, outside the sampled parts, so the old digest still matches.
    make_sparse_file(p, size, size / 2);
    EXPECT_TRUE(verify_file_against_checksum(p, FileChecksum{.sha256 = digest, .size = size, .sampled = true, .sample_bytes = 0}));
    // Offsets 0 and size - 1 are the first and last byte of the file, and a change to either must
    // be noticed.
    for (std::uint64_t changed : {std::uint64_t{0}, size - 1}) {
        make_sparse_file(p, size, changed);
        EXPECT_FALSE(verify_file_against_checksum(p, FileChecksum{.sha256 = digest, .size = size, .sampled = true, .sample_bytes = 0}))
            << changed;
    }
    // A full record of the same file is not met by the sampled digest.
    make_sparse_file(p, size);
    // The sampled flag chooses how the digest is calculated, so a full reading of the same bytes
    // gives a different one.
    EXPECT_FALSE(verify_file_against_checksum(p, FileChecksum{.sha256 = digest, .size = size, .sampled = false, .sample_bytes = 0}));
}

class VerifyOrDelete : public ::testing::Test {
protected:
    // SetUp runs after the members are constructed, so file already has its path although it is
    // declared further down.
    void SetUp() override { write_file(file, "abc"); }
    // This variable is unset and the next one fixed to "Linux" while a test runs, so values from
    // the outer environment do not reach the checks.
    tovik::testing::ScopedEnv other_platform_{"OSTRAX_PLATFORM", std::nullopt};
    tovik::testing::ScopedEnv platform_{"TOVIK_PLATFORM", "Linux"};
    FileChecksum good{.sha256 = abc_digest, .size = 3, .sampled = false, .sample_bytes = 0};
    // Differs from good only in its digest. With the size also 3, a check against it gets as far
    // as the digest before failing.
    FileChecksum bad{.sha256 = empty_digest, .size = 3, .sampled = false, .sample_bytes = 0};
    ScratchDir dir;
    // Built from dir, which therefore has to be declared first.
    fs::path file = dir / "downloaded.bin";
    ScopedConsoleCapture console_capture;
};

TEST_F(VerifyOrDelete, PlatformEntryComesFirst) {
    // "Linux" is matched as the lower-case prefix "linux/". Had the bare entry been used, the bad
    // digest would have failed the call and removed the file.
    auto r = verify_file_checksum_or_delete(file, "app.bin", {{"linux/app.bin", good}, {"app.bin", bad}});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(console_capture.out(), "  校验通过: app.bin (" + abc_digest + ")\n");
    EXPECT_TRUE(fs::exists(file));

    // The bare name when the platform has no entry; other platforms do not count.
    console_capture.clear();
    EXPECT_TRUE(verify_file_checksum_or_delete(file, "app.bin", {{"windows/app.bin", bad}, {"app.bin", good}}));
    EXPECT_EQ(console_capture.out(), "  校验通过: app.bin (" + abc_digest + ")\n");
}

TEST_F(VerifyOrDelete, DefaultPlatformIsWindows) {
    tovik::testing::ScopedEnv no_platform("TOVIK_PLATFORM", std::nullopt);
    // With the variable unset the "windows/" entry applies, so the bad digest wins over the good
    // bare entry and the file is deleted.
    EXPECT_FALSE(verify_file_checksum_or_delete(file, "app.bin", {{"windows/app.bin", bad}, {"app.bin", good}}));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(VerifyOrDelete, NoEntryLeavesTheFileAlone) {
    EXPECT_TRUE(verify_file_checksum_or_delete(file, "app.bin", {}));
    // Names are matched with case, so "App.bin" is no entry for "app.bin", and an entry for
    // another file does not count either.
    EXPECT_TRUE(verify_file_checksum_or_delete(file, "app.bin", {{"App.bin", bad}, {"linux/other.bin", bad}}));
    // Without a matching entry there is nothing to check, so even a missing file is a success.
    EXPECT_TRUE(verify_file_checksum_or_delete(dir / "missing", "app.bin", {{"other", bad}}));
    EXPECT_EQ(console_capture.out(), "");
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(VerifyOrDelete, MismatchDeletesTheFile) {
    auto r = verify_file_checksum_or_delete(file, "app.bin", {{"app.bin", bad}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "校验失败，已删除文件: " + file.string() + ": SHA-256 不匹配: " + file.string() +
                                     "（期望 " + empty_digest + "，实际 " + abc_digest + "）");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(console_capture.out(), "");
}

TEST_F(VerifyOrDelete, FailedDeletionIsNotReported) {
    // A missing file: nothing to delete.
    auto missing = verify_file_checksum_or_delete(dir / "gone", "app.bin", {{"app.bin", good}});
    ASSERT_FALSE(missing);
    // links() runs from the outermost message inwards: first the failed check, then its cause.
    EXPECT_EQ(missing.error().links()[0], "校验失败，已删除文件: " + (dir / "gone").string());
    EXPECT_EQ(missing.error().links()[1], "读取文件大小失败: " + (dir / "gone").string());

    // A folder cannot be deleted as a file; the error reads the same.
    fs::create_directory(dir / "folder");
    auto folder = verify_file_checksum_or_delete(dir / "folder", "app.bin", {{"app.bin", good}});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().outermost(), "校验失败，已删除文件: " + (dir / "folder").string());
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(FileChecksumJson, GenericValueHoldsAllFourMembersInKeyOrder) {
    EXPECT_EQ(file_checksum_to_json_value(FileChecksum{.sha256 = "ab", .size = 3, .sampled = false, .sample_bytes = 0}).dump(),
              R"({"sample_bytes":0,"sampled":false,"sha256":"ab","size":3})");
    // The largest 64-bit value must come out with all its digits. Passing it through a double
    // would round it.
    EXPECT_EQ(file_checksum_to_json_value(
                  FileChecksum{.sha256 = "x", .size = UINT64_MAX, .sampled = true, .sample_bytes = UINT64_MAX})
                  .dump(),
              R"({"sample_bytes":18446744073709551615,"sampled":true,"sha256":"x","size":18446744073709551615})");
}
