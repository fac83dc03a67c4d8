// Joins chunk files into one file while the next chunks are still
// downloading: one worker appends each chunk to the output, another hashes
// it, and a chunk file is removed as soon as both are done with it. Chunks
// are joined and hashed strictly in the order they are handed over; the first
// failure stops the work and is kept for `finish`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fetch/chunk_merge.hpp"
#include "base/error.hpp"
#include "integrity/file_digest.hpp"
#include "integrity/sha256.hpp"

namespace tovik {

class ChunkAssembler {
public:
    // Creates the output (errors of `ChunkJoiner::open`) and starts the workers.
    static Result<std::unique_ptr<ChunkAssembler>> start(const std::filesystem::path& output);
    // Stops the workers without waiting for queued chunks; the output stays as far as it was written.
    ~ChunkAssembler();
    ChunkAssembler(const ChunkAssembler&) = delete;
    ChunkAssembler& operator=(const ChunkAssembler&) = delete;

    // Queues a downloaded chunk file.
    void append(std::filesystem::path chunk);
    // True once joining or hashing has failed: further chunks are of no use,
    // and `finish` returns the failure.
    bool failed() const;
    // Waits until every queued chunk is joined and hashed, makes the output
    // durable, closes it and returns its size and digest, or the first failure.
    Result<ContentDigest> finish();

private:
    explicit ChunkAssembler(ChunkJoiner joiner);
    void run_joiner();
    void run_hasher();
    // The next chunk index for a worker whose position is `next`; none when it should stop.
    std::optional<std::size_t> wait_for_chunk(const std::size_t& next);
    // A worker is done with chunk `index`; the second one removes its file.
    void release(std::size_t index);
    void record_failure(Error failure);

    ChunkJoiner joiner_;
    Sha256Hasher hasher_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::filesystem::path> chunks_;
    std::vector<int> users_done_;
    std::size_t joined_ = 0;
    std::size_t hashed_ = 0;
    bool closing_ = false;
    bool stopping_ = false;
    std::optional<Error> failure_;
    std::thread joiner_thread_;
    std::thread hasher_thread_;
};

}  // namespace tovik
