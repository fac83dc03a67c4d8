// Joins chunk files into one file on a worker thread while the next chunks
// are still downloading, hashing what it writes, and removes each chunk file
// once it is joined. Chunks are joined strictly in the order they are handed
// over; the first failure stops the joining and is kept for `finish`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "update/chunk_merge.hpp"
#include "utils/error.hpp"

namespace tovik {

struct AssembledFile {
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hexadecimal
};

class ChunkAssembler {
public:
    // Creates the output (errors of `ChunkJoiner::open`) and starts the worker.
    static Result<std::unique_ptr<ChunkAssembler>> start(const std::filesystem::path& output);
    // Stops the worker without waiting for queued chunks; the output stays as far as it was written.
    ~ChunkAssembler();
    ChunkAssembler(const ChunkAssembler&) = delete;
    ChunkAssembler& operator=(const ChunkAssembler&) = delete;

    // Queues a downloaded chunk file.
    void append(std::filesystem::path chunk);
    // Waits until every queued chunk is joined, closes the output and returns
    // its size and digest, or the first failure.
    Result<AssembledFile> finish();

private:
    explicit ChunkAssembler(ChunkJoiner joiner);
    void run();

    ChunkJoiner joiner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::filesystem::path> queue_;
    bool closing_ = false;
    bool stopping_ = false;
    std::optional<Error> failure_;
    std::thread worker_;
};

}  // namespace tovik
