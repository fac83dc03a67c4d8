// Joining downloaded chunk files into one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fetch/working_file.hpp"
#include "base/error.hpp"
#include "files/posix_file.hpp"

namespace tovik {

// Appends chunk files one by one to an output file (created, or emptied when
// it exists; a link at its name is replaced, never written through). The copy stays inside
// the kernel where the file system allows it.
class ChunkJoiner {
public:
    // Errors: "创建输出目录失败: {}", "创建输出文件失败: {}".
    static Result<ChunkJoiner> open(const std::filesystem::path& output);

    // Errors: "切片不存在: {}", "打开切片失败: {}", "写入输出文件失败: {}".
    Result<void> append(const std::filesystem::path& chunk);
    // Starts writing what was appended since the last call to disk, without
    // waiting for it, so that a durable close later has little left to wait for.
    void start_writeback();
    // Closes the output, first making its content durable on disk when asked.
    // Error: "写入输出文件失败: {}".
    Result<void> close(DownloadDurability durability = DownloadDurability::scratch);

    std::uint64_t bytes_written() const { return total_; }

private:
    ChunkJoiner(std::filesystem::path output, UniqueFd fd);
    Result<std::uint64_t> copy_from(int in);

    std::filesystem::path output_;
    UniqueFd fd_;
    std::vector<unsigned char> buffer_;
    std::uint64_t total_ = 0;
    std::uint64_t writeback_started_ = 0;
};

// Writes the chunk files, in list order, into `output` and returns the number
// of bytes written. On a failure the output stays as far as it was written;
// the caller removes it. Error: "没有可合并的切片" for an empty list, else
// those of `ChunkJoiner`.
Result<std::uint64_t> merge_chunk_files(const std::vector<std::filesystem::path>& chunks,
                                        const std::filesystem::path& output);

}  // namespace tovik
