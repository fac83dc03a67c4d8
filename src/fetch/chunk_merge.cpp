/*
 * Concatenates chunk files into one output file. `ChunkJoiner` opens the output, takes chunks in
 * call order, can push finished bytes towards the disk early, and is closed explicitly so that
 * late write errors are seen. `merge_chunk_files` runs that sequence for a ready list and leaves
 * the chunk files in place.
 */
#include "fetch/chunk_merge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/text_format.hpp"
#include "files/regular_file.hpp"

namespace tovik {

namespace {
constexpr std::size_t kCopyBufferBytes = 1 << 20;
}  // namespace

ChunkJoiner::ChunkJoiner(std::filesystem::path output, UniqueFd fd) : output_(std::move(output)), fd_(std::move(fd)) {}

Result<ChunkJoiner> ChunkJoiner::open(const std::filesystem::path& output) {
    // An output given as a bare file name has an empty parent and needs no folder.
    if (const auto parent = output.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(Error::from_error_code(ec).context(format_text("创建输出目录失败: {}", parent)));
    }
    auto fd = create_regular_file(output, 0644);
    if (!fd) return fail(std::move(fd.error()).context(format_text("创建输出文件失败: {}", output)));
    return ChunkJoiner(output, std::move(*fd));
}

Result<void> ChunkJoiner::append(const std::filesystem::path& chunk) {
    std::error_code ec;
    // A lookup that itself fails also returns false here, so it is reported as a missing chunk.
    if (!std::filesystem::exists(chunk, ec)) return fail(format_text("切片不存在: {}", chunk));
    auto in = open_for_reading(chunk);
    if (!in) return fail(std::move(in.error()).context(format_text("打开切片失败: {}", chunk)));
    auto copied = copy_from(in->get());
    if (!copied) return fail(std::move(copied.error()).context(format_text("写入输出文件失败: {}", output_)));
    // Counted only after the whole chunk is in, so `total_` marks the end of the last complete
    // chunk.
    total_ += *copied;
    return {};
}

Result<std::uint64_t> ChunkJoiner::copy_from(int in) {
    std::uint64_t copied = 0;
    // In-kernel copy first; a file system that cannot do it falls back to read and write.
    for (;;) {
        // Null offsets make the kernel use and advance the position of both files, so each round
        // goes on where the last one ended. One call moves at most 4 MiB: a 5 MiB chunk takes at
        // least two, plus a last one that returns 0.
        const ssize_t n = ::copy_file_range(in, nullptr, fd_.get(), nullptr, kCopyBufferBytes * 4, 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) return copied;
        if (errno == EINTR) continue;
        // Falling back is allowed only before the first byte is copied; the same error later on is
        // treated as a real failure.
        if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) break;
        return fail(Error::from_errno(errno));
    }
    // Allocated at the first fallback and kept for later chunks, so it costs nothing where the
    // in-kernel copy works.
    if (buffer_.empty()) buffer_.resize(kCopyBufferBytes);
    for (;;) {
        auto n = read_some(in, buffer_);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return copied;
        if (auto w = write_all(fd_.get(), std::span<const unsigned char>(buffer_.data(), *n)); !w)
            return fail(std::move(w.error()));
        copied += *n;
    }
}

void ChunkJoiner::start_writeback() {
    // Needed because a length of 0 would mean everything up to the end of the file. After two
    // chunks of 8 MiB, the second call covers the 8 MiB that start at offset 8 MiB.
    if (total_ == writeback_started_) return;
    // Only a hint: a failure shows up at the durable close.
    (void)::sync_file_range(fd_.get(), static_cast<off_t>(writeback_started_),
                            static_cast<off_t>(total_ - writeback_started_), SYNC_FILE_RANGE_WRITE);
    writeback_started_ = total_;
}

Result<void> ChunkJoiner::close(DownloadDurability durability) {
    if (durability == DownloadDurability::durable && ::fsync(fd_.get()) != 0) {
        // Saved first, because closing the file may overwrite `errno`.
        const int err = errno;
        (void)fd_.close();
        return fail(Error::from_errno(err).context(format_text("写入输出文件失败: {}", output_)));
    }
    // Closing can still report a delayed write error, so its result counts even without the sync.
    if (auto closed = fd_.close(); !closed)
        return fail(std::move(closed.error()).context(format_text("写入输出文件失败: {}", output_)));
    return {};
}

Result<std::uint64_t> merge_chunk_files(const std::vector<std::filesystem::path>& chunks,
                                        const std::filesystem::path& output) {
    // Checked before opening, so an empty list does not create an output file.
    if (chunks.empty()) return fail("没有可合并的切片");
    auto joiner = ChunkJoiner::open(output);
    if (!joiner) return fail(std::move(joiner.error()));
    for (const auto& chunk : chunks)
        if (auto r = joiner->append(chunk); !r) return fail(std::move(r.error()));
    if (auto r = joiner->close(); !r) return fail(std::move(r.error()));
    return joiner->bytes_written();
}

}  // namespace tovik
