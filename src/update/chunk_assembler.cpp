/*
 * Passes chunk paths from the caller to one worker through `queue_`, so that joining and hashing
 * overlap the downloads. `mutex_` guards the queue, both flags and `failure_` while the worker
 * runs; `joiner_` is the worker's alone until the thread has ended. `finish` comes after the last
 * `append` and may read the outcome without the lock, because it joins the worker first.
 */
#include "update/chunk_assembler.hpp"

namespace tovik {

ChunkAssembler::ChunkAssembler(ChunkJoiner joiner) : joiner_(std::move(joiner)) {}

Result<std::unique_ptr<ChunkAssembler>> ChunkAssembler::start(const std::filesystem::path& output) {
    auto joiner = ChunkJoiner::open(output, true);
    if (!joiner) return fail(std::move(joiner.error()));
    std::unique_ptr<ChunkAssembler> assembler(new ChunkAssembler(std::move(*joiner)));
    // The thread holds a plain pointer to the heap object, whose address stays the same when the
    // unique_ptr is moved to the caller.
    assembler->worker_ = std::thread([self = assembler.get()] { self->run(); });
    return assembler;
}

ChunkAssembler::~ChunkAssembler() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void ChunkAssembler::append(std::filesystem::path chunk) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(chunk));
    }
    wake_.notify_all();
}

void ChunkAssembler::run() {
    for (;;) {
        std::filesystem::path chunk;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || closing_ || !queue_.empty(); });
            // Closing drains the queue: with two paths waiting, `closing_` does not end the loop
            // until both are taken. Stopping ends it with paths still queued.
            if (stopping_ || failure_ || queue_.empty()) return;
            chunk = std::move(queue_.front());
            queue_.pop_front();
        }
        // Joined outside the lock, so `append` does not wait for file work.
        auto joined = joiner_.append(chunk);
        std::error_code ignored;
        std::filesystem::remove(chunk, ignored);  // joined or not, it is of no further use
        if (!joined) {
            std::lock_guard lock(mutex_);
            failure_ = std::move(joined.error());
            return;
        }
    }
}

Result<AssembledFile> ChunkAssembler::finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (failure_) return fail(std::move(*failure_));
    if (auto closed = joiner_.close(); !closed) return fail(std::move(closed.error()));
    return AssembledFile{joiner_.bytes_written(), joiner_.sha256_hex()};
}

}  // namespace tovik
