/*
 * Copies chunk files one after another into a single output through one reused buffer, hashing the
 * bytes on the way if asked. A joiner is opened, fed by `append` in the wanted order and then
 * closed; `total_` and the hasher carry on from chunk to chunk, so size and digest cover the whole
 * output. `merge_chunk_files` runs the same sequence without hashing.
 */
#include "update/chunk_merge.hpp"

#include "utils/text_format.hpp"

namespace tovik {

namespace {
// 1 << 20 is 1,048,576 bytes, so a chunk of 2,500,000 bytes takes at least three reads before the
// one that returns 0.
constexpr std::size_t kCopyBufferBytes = 1 << 20;
}  // namespace

ChunkJoiner::ChunkJoiner(std::filesystem::path output, UniqueFd fd, bool hash)
    : output_(std::move(output)), fd_(std::move(fd)), hasher_(hash ? std::make_unique<Sha256Hasher>() : nullptr),
      buffer_(kCopyBufferBytes) {}

Result<ChunkJoiner> ChunkJoiner::open(const std::filesystem::path& output, bool hash) {
    // A bare file name has an empty parent, and then there is no folder to create.
    if (const auto parent = output.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(Error::from_error_code(ec).context(format_text("创建输出目录失败: {}", parent)));
    }
    auto fd = create_file_no_follow(output, 0644);
    if (!fd) return fail(std::move(fd.error()).context(format_text("创建输出文件失败: {}", output)));
    return ChunkJoiner(output, std::move(*fd), hash);
}

Result<void> ChunkJoiner::append(const std::filesystem::path& chunk) {
    std::error_code ec;
    if (!std::filesystem::exists(chunk, ec)) return fail(format_text("切片不存在: {}", chunk));
    auto in = open_for_reading(chunk);
    if (!in) return fail(std::move(in.error()).context(format_text("打开切片失败: {}", chunk)));
    for (;;) {
        auto n = read_some(in->get(), buffer_);
        if (!n) return fail(std::move(n.error()).context(format_text("写入输出文件失败: {}", output_)));
        // Zero bytes mean the end of the chunk; an empty chunk therefore succeeds and adds
        // nothing.
        if (*n == 0) return {};
        const std::span<const unsigned char> piece(buffer_.data(), *n);
        // Hashed before it is written: after a failed write the digest no longer describes the
        // output.
        if (hasher_) hasher_->update(piece);
        if (auto w = write_all(fd_.get(), piece); !w)
            return fail(std::move(w.error()).context(format_text("写入输出文件失败: {}", output_)));
        total_ += *n;
    }
}

Result<void> ChunkJoiner::close() {
    // Closing can report a write error that the earlier writes did not, so its failure counts as a
    // failed write.
    if (auto closed = fd_.close(); !closed)
        return fail(std::move(closed.error()).context(format_text("写入输出文件失败: {}", output_)));
    return {};
}

std::string ChunkJoiner::sha256_hex() {
    if (!hasher_) return {};
    const auto digest = hasher_->finish();
    return to_hex_lower(digest);
}

Result<std::uint64_t> merge_chunk_files(const std::vector<std::filesystem::path>& chunks,
                                        const std::filesystem::path& output) {
    // Checked before the output is opened, so an empty list leaves an existing file as it was.
    if (chunks.empty()) return fail("没有可合并的切片");
    auto joiner = ChunkJoiner::open(output, false);
    if (!joiner) return fail(std::move(joiner.error()));
    for (const auto& chunk : chunks)
        if (auto r = joiner->append(chunk); !r) return fail(std::move(r.error()));
    if (auto r = joiner->close(); !r) return fail(std::move(r.error()));
    return joiner->bytes_written();
}

}  // namespace tovik
