#include <gtest/gtest.h>

#include <unistd.h>

#include "integrity/chunk_files.hpp"
#include "integrity/chunk_range_reader.hpp"
#include "integrity/sha256.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using tovik::testing::pattern_bytes;
using tovik::testing::ScratchDir;
using tovik::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB4 = chunk_size_bytes;

std::string text_of(std::span<const unsigned char> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Each chunk comes in order with exactly its range's bytes and their digest,
// also while the one before it is still held (two buffers take turns).
TEST(ChunkRangeReader, EachChunkIsItsRangeAndItsDigest) {
    ScratchDir dir;
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{3}, MiB4, MiB4 + 1, 2 * MiB4 + 17}) {
        SCOPED_TRACE(size);
        const std::string content = pattern_bytes(size, 3);
        write_file(dir / "src.bin", content);
        auto opened = ChunkRangeReader::open(dir / "src.bin", size);
        ASSERT_TRUE(opened) << opened.error().chain();
        ChunkRangeReader& reader = **opened;
        EXPECT_EQ(reader.opened_size(), size);
        ASSERT_EQ(reader.chunk_count(), chunk_count_for_size(size));
        for (std::uint64_t i = 0; i < reader.chunk_count(); ++i) {
            auto chunk = reader.next();
            ASSERT_TRUE(chunk) << chunk.error().chain();
            const std::string expected = content.substr(i * MiB4, MiB4);
            EXPECT_EQ(chunk->index, i);
            EXPECT_TRUE(text_of(chunk->bytes) == expected) << i;
            EXPECT_EQ(chunk->sha256, sha256_hex(expected)) << i;
        }
        auto past_the_end = reader.next();
        ASSERT_FALSE(past_the_end);
        EXPECT_EQ(past_the_end.error().outermost(),
                  "没有序号为 " + std::to_string(reader.chunk_count()) + " 的切片（共 " +
                      std::to_string(reader.chunk_count()) + " 个）");
    }
}

// The ranges come from the size given, not from the file as it is now: bytes
// added since are never read; a chunk the file no longer fills comes back
// short (its digest tells), one it no longer reaches is an error.
TEST(ChunkRangeReader, RangesFollowTheSizeGiven) {
    ScratchDir dir;
    const std::string content = pattern_bytes(3 * MiB4, 4);
    const fs::path src = dir / "src.bin";

    write_file(src, content + "added later");
    auto grown = ChunkRangeReader::open(src, 2 * MiB4 + 5);
    ASSERT_TRUE(grown) << grown.error().chain();
    EXPECT_EQ((*grown)->opened_size(), 3 * MiB4 + 11);
    ASSERT_TRUE((*grown)->next());
    ASSERT_TRUE((*grown)->next());
    auto last = (*grown)->next();
    ASSERT_TRUE(last) << last.error().chain();
    EXPECT_TRUE(text_of(last->bytes) == content.substr(2 * MiB4, 5));

    write_file(src, content.substr(0, MiB4 + 2));
    auto shrunk = ChunkRangeReader::open(src, 3 * MiB4);
    ASSERT_TRUE(shrunk) << shrunk.error().chain();
    ASSERT_TRUE((*shrunk)->next());
    auto short_chunk = (*shrunk)->next();
    ASSERT_TRUE(short_chunk) << short_chunk.error().chain();
    EXPECT_EQ(short_chunk->sha256, sha256_hex(content.substr(MiB4, 2)));
    auto missing = (*shrunk)->next();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(), "源文件提前结束: " + src.string() + "（已写入 2 个切片，期望 3 个）");
}

// Dropping a reader part-way stops its thread (the test would hang if not).
TEST(ChunkRangeReader, DroppedPartWayStops) {
    ScratchDir dir;
    write_file(dir / "src.bin", pattern_bytes(6 * MiB4, 8));
    for (const bool take_one : {false, true}) {
        auto opened = ChunkRangeReader::open(dir / "src.bin", 6 * MiB4);
        ASSERT_TRUE(opened) << opened.error().chain();
        if (take_one) {
            ASSERT_TRUE((*opened)->next());
        }
    }
}

TEST(ChunkRangeReader, RefusedSourceFailsAtOpen) {
    ScratchDir dir;
    fs::create_directories(dir / "a-folder");
    auto missing = ChunkRangeReader::open(dir / "missing.bin", 1);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().outermost().starts_with("打开文件失败: ")) << missing.error().chain();
    auto folder = ChunkRangeReader::open(dir / "a-folder", 1);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().outermost().starts_with("读取文件失败: ")) << folder.error().chain();
}

}  // namespace
