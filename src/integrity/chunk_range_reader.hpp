// A file's 4 MiB chunks read again, straight from their ranges of the file,
// each hashed as it is read, so that a caller can send the very bytes it has
// just compared with an earlier reading. No chunk file is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/error.hpp"
#include "files/posix_file.hpp"

namespace tovik {

// One chunk in memory and the SHA-256 of exactly those bytes.
struct ReadChunk {
    std::uint64_t index = 0;
    std::span<const unsigned char> bytes;  // valid until the next call of next()
    std::string sha256;                     // lower-case hex
};

// Reads chunk 0, 1, 2, … of `source` in order, one chunk ahead of the caller
// on a thread of its own: while the caller sends chunk k, chunk k + 1 is read
// and hashed. Memory stays two chunk buffers whatever the size. The chunk
// ranges come from the size the caller gives (the content's length as an
// earlier reading found it); nothing past it is read. A chunk the file no
// longer fills comes back shorter (its digest then tells), one the file no
// longer reaches at all is an error. Dropping the reader stops its thread.
class ChunkRangeReader {
public:
    // Opens `source` and measures it; starts reading at once.
    // Errors: "打开文件失败: {}", "读取文件失败: {}" (cannot be measured, or a folder).
    static Result<std::unique_ptr<ChunkRangeReader>> open(const std::filesystem::path& source, std::uint64_t size);
    // As open(source, size), reading a file already open (`source` names it in errors).
    // Errors: "读取文件失败: {}".
    static Result<std::unique_ptr<ChunkRangeReader>> open(UniqueFd file, const std::filesystem::path& source,
                                                          std::uint64_t size);
    ~ChunkRangeReader();
    ChunkRangeReader(const ChunkRangeReader&) = delete;
    ChunkRangeReader& operator=(const ChunkRangeReader&) = delete;

    // The file's size when it was opened.
    std::uint64_t opened_size() const;
    // ceil(size / 4 MiB) of the size given to open().
    std::uint64_t chunk_count() const;
    // The next chunk, once it is read and hashed; the previous one's bytes are
    // handed back. Errors: "读取文件失败: {}", "源文件提前结束: {}（已写入 {} 个切片，期望 {} 个）",
    // "没有序号为 {} 的切片（共 {} 个）" past the last chunk.
    Result<ReadChunk> next();
    // The open file's size now. Errors: "读取文件失败: {}".
    Result<std::uint64_t> current_size() const;

private:
    struct State;
    explicit ChunkRangeReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovik
