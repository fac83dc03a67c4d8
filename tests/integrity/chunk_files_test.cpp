/*
 * Checks how a source file is cut into numbered 4 MiB chunk files, both in one call and as a
 * stream that hands over each finished chunk with its digest. split_file_into_chunks examines the
 * source, prepares the folder, clears stale chunks and writes new ones, while write_chunk_files
 * and remove_stale_chunk_files are also tested alone. The tests read the chunk files back and
 * compare them with the matching slice of the source. HashedChunkStream adds an order of calls:
 * start, wait for chunks by index, then finish, or drop the stream early.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "support/scratch_dir.hpp"
#include "integrity/chunk_files.hpp"
#include "integrity/sha256.hpp"

using namespace tovik;
using tovik::testing::pattern_bytes;
using tovik::testing::read_file;
using tovik::testing::ScratchDir;
using tovik::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The expected sizes in these tests assume 4 MiB, and some of them write it out as 4194304.
constexpr std::uint64_t MiB4 = chunk_size_bytes;

// Keeps the order of the paths, so a comparison also checks the order of the chunks.
std::vector<std::string> file_names(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(p.filename().string());
    return names;
}

// Returns a set because directory iteration has no fixed order.
std::set<std::string> folder_entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Marks a file immutable (not even root may delete it) for as long as it lives.
class ImmutableFile {
public:
    // Setting the flag can fail, for want of privilege or file system support, and the constructor
    // does not report it. Callers must ask held() before relying on the file being undeletable.
    explicit ImmutableFile(const fs::path& path) : path_(path) { set(true); }
    ~ImmutableFile() {
        // The flag has to be lifted again, or the scratch folder holding the file could not be
        // removed.
        if (held_) set(false);
    }
    bool held() const { return held_; }

private:
    void set(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        int flags = 0;
        // The flags are read first and written back with one bit changed, so the file's other
        // attributes are kept.
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            // held_ follows the request only when the change succeeds, so a failed attempt leaves
            // it telling the last known state.
            held_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? on : held_;
        }
        ::close(fd);
    }

    fs::path path_;
    bool held_ = false;
};

}  // namespace

TEST(ChunkFileName, WidthFollowsTheCount) {
    // The number is padded to at least five digits and grows with the highest index, count - 1. So
    // 100000 chunks still need five digits (up to 99999), and 100001 need six. A count of 0 falls
    // back to five, and UINT64_MAX gives twenty.
    const struct {
        std::uint64_t index, count;
        const char* name;
    } cases[] = {
        {0, 0, "setup.exe.part-00000"},
        {0, 1, "setup.exe.part-00000"},
        {2, 3, "setup.exe.part-00002"},
        {99999, 100000, "setup.exe.part-99999"},
        {0, 100001, "setup.exe.part-000000"},
        {100000, 100001, "setup.exe.part-100000"},
        {7, 1000000, "setup.exe.part-000007"},
        {7, 1000001, "setup.exe.part-0000007"},
        {0, UINT64_MAX, "setup.exe.part-00000000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(chunk_file_name("setup.exe", c.index, c.count), c.name) << c.count;
}

TEST(SplitFileIntoChunks, SizesAroundTheChunkBoundary) {
    // An empty source gives no chunk at all, an exact multiple gives no empty trailing chunk, and
    // 10 MiB becomes 4, 4 and 2 MiB.
    const struct {
        std::uint64_t size;
        std::vector<std::uint64_t> chunk_sizes;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {MiB4 - 1, {MiB4 - 1}},
        {MiB4, {MiB4}},
        {MiB4 + 1, {MiB4, 1}},
        {10 * 1024 * 1024, {MiB4, MiB4, 2 * 1024 * 1024}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string content = pattern_bytes(c.size, static_cast<std::uint32_t>(c.size));
        write_file(dir / "setup.exe", content);
        // Neither "out" nor "nested" exists yet, so the call has to create both levels, even for
        // the empty source.
        auto chunks = split_file_into_chunks(dir / "setup.exe", dir / "out" / "nested");
        ASSERT_TRUE(chunks) << chunks.error().chain();
        ASSERT_EQ(chunks->size(), c.chunk_sizes.size()) << c.size;
        EXPECT_TRUE(fs::is_directory(dir / "out" / "nested"));
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            EXPECT_EQ((*chunks)[i], dir / "out" / "nested" / chunk_file_name("setup.exe", i, chunks->size()));
            const std::string bytes = read_file((*chunks)[i]);
            ASSERT_EQ(bytes.size(), c.chunk_sizes[i]) << c.size << " chunk " << i;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content.
            EXPECT_TRUE(bytes == content.substr(offset, c.chunk_sizes[i])) << c.size << " chunk " << i;
            offset += bytes.size();
        }
        // Nothing else in the folder.
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "out" / "nested"),
                                                         fs::directory_iterator())),
                  chunks->size());
    }
}

TEST(SplitFileIntoChunks, ThreeChunkNames) {
    ScratchDir dir;
    write_file(dir / "setup.exe", pattern_bytes(2 * MiB4 + 5));
    auto chunks = split_file_into_chunks(dir / "setup.exe", dir / "out");
    ASSERT_TRUE(chunks);
    EXPECT_EQ(file_names(*chunks),
              (std::vector<std::string>{"setup.exe.part-00000", "setup.exe.part-00001", "setup.exe.part-00002"}));
}

TEST(SplitFileIntoChunks, StaleChunkFilesOfThisNameOnly) {
    ScratchDir dir;
    const fs::path out = dir / "out";
    // A folder whose name looks like a stale chunk. It must survive, as only plain files are
    // removed.
    fs::create_directories(out / "setup.exe.part-3");
    // Stale means this source's name, ".part-" and then ASCII digits alone, in any number. So
    // part-7 and part-123456 go, while a missing number, "1a", a non-ASCII ending and another
    // file's chunk stay.
    for (const char* name : {"setup.exe.part-7", "setup.exe.part-123456", "setup.exe.part-00000", "setup.exe.part-",
                             "setup.exe.part-1a", "setup.exe.part-\xd9\xa1", "other.exe.part-00000", "setup.exe"})
        write_file(out / name, "old");
    write_file(dir / "victim", "keep");
    // The link carries a chunk name too, but neither it nor the file it points to may be touched.
    fs::create_symlink(dir / "victim", out / "setup.exe.part-9");

    write_file(dir / "setup.exe", "new");
    auto chunks = split_file_into_chunks(dir / "setup.exe", out);
    ASSERT_TRUE(chunks) << chunks.error().chain();

    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) left.insert(e.path().filename().string());
    // part-00000 is in the list because the new run wrote it again, which the content check below
    // confirms.
    EXPECT_EQ(left, (std::set<std::string>{"setup.exe.part-00000", "setup.exe.part-", "setup.exe.part-1a",
                                           "setup.exe.part-\xd9\xa1", "other.exe.part-00000", "setup.exe",
                                           "setup.exe.part-3", "setup.exe.part-9"}));
    EXPECT_EQ(read_file(out / "setup.exe.part-00000"), "new");
    EXPECT_TRUE(fs::is_symlink(out / "setup.exe.part-9"));
    EXPECT_EQ(read_file(dir / "victim"), "keep");
}

TEST(SplitFileIntoChunks, ASmallerOrEmptySourceLeavesNoChunkOfTheEarlierRun) {
    ScratchDir dir;
    const fs::path out = dir / "out";
    write_file(dir / "setup.exe", pattern_bytes(2 * MiB4 + 5));
    ASSERT_TRUE(split_file_into_chunks(dir / "setup.exe", out));
    ASSERT_EQ(folder_entries(out).size(), 3u);

    // The source shrinks from three chunks to one, so part-00001 and part-00002 would be left over
    // from the first run if they were not removed.
    write_file(dir / "setup.exe", "x");
    auto smaller = split_file_into_chunks(dir / "setup.exe", out);
    ASSERT_TRUE(smaller) << smaller.error().chain();
    EXPECT_EQ(folder_entries(out), std::set<std::string>{"setup.exe.part-00000"});
    EXPECT_EQ(read_file(out / "setup.exe.part-00000"), "x");

    // An empty source writes no chunk, but the stale ones must still be cleared, leaving the
    // folder empty.
    write_file(dir / "setup.exe", "");
    auto empty = split_file_into_chunks(dir / "setup.exe", out);
    ASSERT_TRUE(empty) << empty.error().chain();
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(fs::is_empty(out));
}

TEST(RemoveStaleChunkFiles, Failures) {
    ScratchDir dir;
    write_file(dir / "plain", "not a folder");
    // A missing folder and a plain file in its place fail alike: one message naming the folder,
    // and one link below it with the cause.
    for (const fs::path& folder : {dir / "missing", dir / "plain"}) {
        auto r = remove_stale_chunk_files(folder, "setup.exe");
        ASSERT_FALSE(r) << folder;
        EXPECT_EQ(r.error().outermost(), "读取切片目录失败: " + folder.string());
        EXPECT_EQ(r.error().links().size(), 2u) << r.error().chain();
    }

    const fs::path stale = dir / "out" / "setup.exe.part-00004";
    fs::create_directories(dir / "out");
    write_file(stale, "old");
    // Declared after dir and so destroyed before it, which lifts the flag before the scratch
    // folder is torn down.
    ImmutableFile pinned(stale);
    if (!pinned.held()) GTEST_SKIP() << "cannot make a file undeletable here";
    auto r = remove_stale_chunk_files(dir / "out", "setup.exe");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "删除旧切片失败: " + stale.string());
    // System error 1 is EPERM, the answer to deleting an immutable file.
    EXPECT_NE(r.error().chain().find("(os error 1)"), std::string::npos) << r.error().chain();
    EXPECT_TRUE(fs::exists(stale));
}

TEST(SplitFileIntoChunks, ChunkFilesAreNeverWrittenThroughALink) {
    ScratchDir dir;
    fs::create_directories(dir / "out");
    write_file(dir / "victim", "keep");
    // Stale removal leaves links alone, so the link stands where chunk 0 goes.
    fs::create_symlink(dir / "victim", dir / "out" / "setup.exe.part-00000");
    write_file(dir / "setup.exe", "payload");
    auto chunks = split_file_into_chunks(dir / "setup.exe", dir / "out");
    // Creating the chunk must fail instead of following the link. Otherwise the payload would
    // overwrite the victim file outside the chunk folder.
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error().outermost(), "创建切片失败: " + (dir / "out" / "setup.exe.part-00000").string());
    EXPECT_EQ(read_file(dir / "victim"), "keep");
}

TEST(SplitFileIntoChunks, ChunkFilesArePrivate) {
    ScratchDir dir;
    write_file(dir / "setup.exe", "x");
    auto chunks = split_file_into_chunks(dir / "setup.exe", dir / "out");
    ASSERT_TRUE(chunks);
    struct stat st{};
    ASSERT_EQ(::stat(chunks->front().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SplitFileIntoChunks, LinkedSourceIsFollowedAndNamedByTheLink) {
    ScratchDir dir;
    write_file(dir / "real.bin", "abc");
    fs::create_symlink(dir / "real.bin", dir / "alias.bin");
    auto chunks = split_file_into_chunks(dir / "alias.bin", dir / "out");
    ASSERT_TRUE(chunks);
    // The content comes from the link's target, but the chunk takes the name of the path that was
    // passed in.
    EXPECT_EQ(file_names(*chunks), std::vector<std::string>{"alias.bin.part-00000"});
    EXPECT_EQ(read_file(chunks->front()), "abc");
}

TEST(SplitFileIntoChunks, RefusedSources) {
    ScratchDir dir;
    auto missing = split_file_into_chunks(dir / "missing", dir / "out");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "读取文件信息失败: " + (dir / "missing").string());
    EXPECT_NE(missing.error().chain().find("(os error 2)"), std::string::npos);

    auto folder = split_file_into_chunks(dir.path(), dir / "out");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().chain(), "不是普通文件: " + dir.path().string());

    write_file(dir / "bad\xff.bin", "x");
    auto bad_name = split_file_into_chunks(dir / "bad\xff.bin", dir / "out");
    ASSERT_FALSE(bad_name);
    // The error text replaces the invalid byte with U+FFFD, so the message itself remains valid
    // UTF-8.
    EXPECT_EQ(bad_name.error().chain(), "文件名不是合法 UTF-8: " + dir.path().string() + "/bad\xef\xbf\xbd.bin");
    // None of the three refusals created the output folder, so the source is examined before
    // anything is written.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(SplitFileIntoChunks, FolderCannotBeCreated) {
    ScratchDir dir;
    write_file(dir / "setup.exe", "x");
    // An existing plain file at the folder's path makes creating the folder fail, and the chain
    // keeps the system's cause below the outer message.
    write_file(dir / "blocker", "a file where the folder should be");
    auto chunks = split_file_into_chunks(dir / "setup.exe", dir / "blocker");
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error().outermost(), "创建切片目录失败: " + (dir / "blocker").string());
    EXPECT_GE(chunks.error().links().size(), 2u);
}

TEST(WriteChunkFiles, EmptySourceIsStillOpened) {
    ScratchDir dir;
    // Size 0 asks for no chunk, so without opening the source first a missing file would pass as
    // an empty one.
    auto missing = write_chunk_files(dir / "missing", dir.path(), "missing", 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "打开文件失败: " + (dir / "missing").string());

    write_file(dir / "empty", "");
    auto empty = write_chunk_files(dir / "empty", dir.path(), "empty", 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(WriteChunkFiles, SourceShorterThanItsSize) {
    ScratchDir dir;
    write_file(dir / "src", pattern_bytes(MiB4 + 10));
    // The stated size of 2 * MiB4 + 1 calls for three chunks, but the source holds only MiB4 + 10
    // bytes. The first chunk is full, the second gets 10 bytes, and the third is created before
    // the end is noticed. Hence two written out of three expected.
    auto chunks = write_chunk_files(dir / "src", dir / "", "src", 2 * MiB4 + 1);
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error().chain(), "源文件提前结束: " + (dir / "src").string() + "（已写入 2 个切片，期望 3 个）");
    // The chunks written so far stay; so does the empty one.
    EXPECT_EQ(fs::file_size(dir / "src.part-00001"), 10u);
    EXPECT_EQ(fs::file_size(dir / "src.part-00002"), 0u);
}

TEST(WriteChunkFiles, SourceLongerThanItsSizeKeepsTheCount) {
    ScratchDir dir;
    const std::string content = pattern_bytes(2 * MiB4 + 10);
    write_file(dir / "src", content);
    // A stated size of MiB4 + 1 fixes the count at two. The source has since grown to 2 * MiB4 +
    // 10 bytes, so the second chunk fills up and the last 10 bytes are left out.
    auto chunks = write_chunk_files(dir / "src", dir.path(), "src", MiB4 + 1);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 2u);
    // The last chunk takes a full 4 MiB of what is there, nothing past count * 4 MiB.
    EXPECT_TRUE(read_file((*chunks)[1]) == content.substr(MiB4, MiB4));
}

// Reads from a pipe come in odd pieces, so the reader's buffer straddles chunk
// boundaries and must hand the rest to the next chunk.
TEST(WriteChunkFiles, SharedReaderCarriesBytesOverToTheNextChunk) {
    ScratchDir dir;
    const fs::path fifo = dir / "stream";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::uint64_t size = 2 * MiB4 + 777;
    const std::string content = pattern_bytes(size, 9);
    // The writer needs its own thread, because opening a pipe for writing blocks until the other
    // side opens it for reading, and the pipe holds far less than the content.
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        std::size_t offset = 0;
        std::size_t piece = 1;
        while (offset < content.size()) {
            const std::size_t n = std::min(piece, content.size() - offset);
            // write may take fewer bytes than offered, so the offset advances by what it returned.
            offset += static_cast<std::size_t>(::write(fd, content.data() + offset, n));
            // Starting from 1 the pieces run 4100, 8199, 12298, and then 4108 once the remainder
            // wraps round.
            piece = piece % 12289 + 4099;  // sizes that never line up with 4 MiB
        }
        ::close(fd);
    });
    auto chunks = write_chunk_files(fifo, dir / "", "stream", size);
    // Joined before the assertions, since a failed ASSERT returns from the test and destroying a
    // thread that is still joinable ends the program.
    writer.join();
    ASSERT_TRUE(chunks) << chunks.error().chain();
    ASSERT_EQ(chunks->size(), 3u);
    EXPECT_TRUE(read_file((*chunks)[0]) == content.substr(0, MiB4));
    EXPECT_TRUE(read_file((*chunks)[1]) == content.substr(MiB4, MiB4));
    EXPECT_TRUE(read_file((*chunks)[2]) == content.substr(2 * MiB4));
}

// The digests come from the same pass that writes the chunks: each matches the
// chunk file on disk, and the whole digest and size match the source.
TEST(SplitFileIntoHashedChunks, DigestsOfWhatWasWritten) {
    ScratchDir dir;
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{4194304}, std::uint64_t{4194304 * 2 + 7}}) {
        SCOPED_TRACE(size);
        const std::string content = pattern_bytes(size, 5);
        write_file(dir / "src.bin", content);
        // The sizes share one chunk folder, so each run also has to clear what the previous one
        // left.
        auto hashed = split_file_into_hashed_chunks(dir / "src.bin", dir / "chunks");
        ASSERT_TRUE(hashed) << hashed.error().chain();
        EXPECT_EQ(hashed->sha256, sha256_hex(content));
        EXPECT_EQ(hashed->size, size);
        ASSERT_EQ(hashed->chunk_sha256.size(), hashed->chunks.size());
        // Ties the number of files to chunk_count_for_size: 0, 1 and 3 for these sizes.
        EXPECT_EQ(hashed->chunks.size(), chunk_count_for_size(size));
        for (std::size_t i = 0; i < hashed->chunks.size(); ++i)
            EXPECT_EQ(hashed->chunk_sha256[i], sha256_hex(read_file(hashed->chunks[i]))) << i;
    }
}

// Chunks are handed out in order, each only once its file is closed: the
// digest given matches the file as it is on disk at that moment. Without the
// whole digest the chunks are the same and only that digest is left out.
TEST(HashedChunkStream, EachChunkIsCompleteWhenHandedOut) {
    ScratchDir dir;
    for (const bool hash_whole : {true, false})
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, MiB4, MiB4 * 3 + 5}) {
        SCOPED_TRACE(::testing::Message() << size << (hash_whole ? " with" : " without") << " the whole digest");
        const std::string content = pattern_bytes(size, 7);
        write_file(dir / "src.bin", content);
        auto stream = HashedChunkStream::start(dir / "src.bin", dir / "chunks", hash_whole);
        ASSERT_TRUE(stream) << stream.error().chain();
        // The first star unwraps the result and the second the pointer inside it. The stream stays
        // owned by the variable above, which must outlive this reference.
        HashedChunkStream& cutter = **stream;
        // The size and the list of chunk paths are available straight after start, before any
        // chunk has been waited for.
        EXPECT_EQ(cutter.measured_size(), size);
        ASSERT_EQ(cutter.chunks().size(), chunk_count_for_size(size));
        for (std::size_t i = 0; i < cutter.chunks().size(); ++i) {
            auto digest = cutter.wait_for_chunk(i);
            ASSERT_TRUE(digest) << digest.error().chain();
            // For MiB4 * 3 + 5 the last slice starts at 3 * MiB4 and substr cuts it to the
            // remaining 5 bytes.
            const std::string expected = content.substr(i * MiB4, MiB4);
            EXPECT_EQ(*digest, sha256_hex(expected)) << i;
            EXPECT_TRUE(read_file(cutter.chunks()[i]) == expected) << i;
        }
        // An index past the last chunk must give an error and not wait for a chunk that will never
        // come. For the empty source that is already index 0.
        auto past_the_end = cutter.wait_for_chunk(cutter.chunks().size());
        EXPECT_FALSE(past_the_end);
        auto done = cutter.finish();
        ASSERT_TRUE(done) << done.error().chain();
        // Without hash_whole the digest is left as an empty string, while the size and the chunk
        // list are still filled in.
        EXPECT_EQ(done->sha256, hash_whole ? sha256_hex(content) : std::string());
        EXPECT_EQ(done->size, size);
        EXPECT_EQ(done->chunks, cutter.chunks());
    }
}

// Dropping a stream part-way stops its threads (the test would hang if not),
// and the folder can then be removed.
TEST(HashedChunkStream, DroppedPartWayStopsTheCutting) {
    ScratchDir dir;
    write_file(dir / "src.bin", pattern_bytes(MiB4 * 6, 9));
    // Covers two moments to drop the stream: straight after start, and after the first of six
    // chunks has been handed out.
    for (const bool take_one : {false, true}) {
        SCOPED_TRACE(take_one);
        {
            auto stream = HashedChunkStream::start(dir / "src.bin", dir / "chunks");
            ASSERT_TRUE(stream) << stream.error().chain();
            if (take_one) {
                ASSERT_TRUE((*stream)->wait_for_chunk(0));
            }
        }
        // The stream was destroyed at the end of the block above. A thread still cutting could add
        // files while the folder is being removed and make the removal fail.
        std::error_code ec;
        fs::remove_all(dir / "chunks", ec);
        EXPECT_FALSE(ec) << ec.message();
    }
}

TEST(HashedChunkStream, RefusedSourceFailsAtStart) {
    ScratchDir dir;
    fs::create_directories(dir / "a-folder");
    // A missing source and a folder are refused by start itself, so the caller gets no stream to
    // wait on.
    EXPECT_FALSE(HashedChunkStream::start(dir / "missing.bin", dir / "chunks"));
    EXPECT_FALSE(HashedChunkStream::start(dir / "a-folder", dir / "chunks"));
}
