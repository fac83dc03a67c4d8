/*
 * Joins and hashes chunk files in two worker threads while more chunks are still being queued.
 * `append` adds a path to a shared list, and each worker walks that list with its own counter, so
 * a slow one does not hold up the other. The mutex guards the list, the counters and the flags,
 * and one condition variable announces every change to them. The owner calls `start`, then
 * `append` for each chunk in output order, then `finish` once; destroying the object instead
 * abandons what is still queued.
 */
#include "fetch/chunk_assembler.hpp"

#include "files/posix_file.hpp"
#include "base/text_format.hpp"

namespace tovik {

namespace {
constexpr std::size_t kHashBufferBytes = 1 << 20;
}  // namespace

ChunkAssembler::ChunkAssembler(ChunkJoiner joiner) : joiner_(std::move(joiner)) {}

Result<std::unique_ptr<ChunkAssembler>> ChunkAssembler::start(const std::filesystem::path& output) {
    auto joiner = ChunkJoiner::open(output);
    if (!joiner) return fail(std::move(joiner.error()));
    // The object stays at one heap address while the pointer to it moves, which the threads rely
    // on because they hold its raw address. They start only after every member is built.
    std::unique_ptr<ChunkAssembler> assembler(new ChunkAssembler(std::move(*joiner)));
    assembler->joiner_thread_ = std::thread([self = assembler.get()] { self->run_joiner(); });
    assembler->hasher_thread_ = std::thread([self = assembler.get()] { self->run_hasher(); });
    return assembler;
}

ChunkAssembler::~ChunkAssembler() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The threads use the members, so they must end before those are destroyed. After `finish`
    // they are no longer joinable and this does nothing.
    if (joiner_thread_.joinable()) joiner_thread_.join();
    if (hasher_thread_.joinable()) hasher_thread_.join();
}

void ChunkAssembler::append(std::filesystem::path chunk) {
    {
        std::lock_guard lock(mutex_);
        // Both lists grow under one lock, so every index has a path and a count.
        chunks_.push_back(std::move(chunk));
        users_done_.push_back(0);
    }
    // Both workers may be waiting, so waking just one would not do.
    wake_.notify_all();
}

bool ChunkAssembler::failed() const {
    std::lock_guard lock(mutex_);
    return failure_.has_value();
}

std::optional<std::size_t> ChunkAssembler::wait_for_chunk(const std::size_t& next) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stopping_ || closing_ || failure_ || next < chunks_.size(); });
    // Stopping and failure win over queued work, but closing does not: with three chunks queued
    // and `next` at 2, a closing worker still gets 2, and stops when it asks for 3.
    if (stopping_ || failure_ || next >= chunks_.size()) return std::nullopt;
    return next;
}

void ChunkAssembler::release(std::size_t index) {
    std::filesystem::path done;
    {
        std::lock_guard lock(mutex_);
        // The first worker brings the count to 1 and the file stays for the other; the second
        // brings it to 2. The file is then removed outside the lock, so the other thread is not
        // held up by the disk.
        if (++users_done_[index] == 2) done = chunks_[index];
    }
    std::error_code ignored;
    if (!done.empty()) std::filesystem::remove(done, ignored);
}

void ChunkAssembler::record_failure(Error failure) {
    {
        std::lock_guard lock(mutex_);
        // A later failure is dropped, so `finish` reports the one that came first.
        if (!failure_) failure_ = std::move(failure);
    }
    wake_.notify_all();
}

void ChunkAssembler::run_joiner() {
    while (auto index = wait_for_chunk(joined_)) {
        std::filesystem::path chunk;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock, because `append` may reallocate the list while the chunk is
            // being processed.
            chunk = chunks_[*index];
        }
        auto joined = joiner_.append(chunk);
        // The chunk is not released on failure, so its file stays on disk.
        if (!joined) return record_failure(std::move(joined.error()));
        joiner_.start_writeback();
        {
            std::lock_guard lock(mutex_);
            ++joined_;
        }
        release(*index);
    }
}

void ChunkAssembler::run_hasher() {
    std::vector<unsigned char> buffer(kHashBufferBytes);
    while (auto index = wait_for_chunk(hashed_)) {
        std::filesystem::path chunk;
        {
            std::lock_guard lock(mutex_);
            chunk = chunks_[*index];
        }
        auto in = open_for_reading(chunk);
        if (!in) return record_failure(std::move(in.error()).context(format_text("打开切片失败: {}", chunk)));
        for (;;) {
            auto n = read_some(in->get(), buffer);
            if (!n) return record_failure(std::move(n.error()).context(format_text("读取切片失败: {}", chunk)));
            if (*n == 0) break;
            // One hash runs across all chunks, so the result is the digest of the joined file
            // without reading that file again.
            hasher_.update(std::span<const std::uint8_t>(buffer.data(), *n));
        }
        {
            std::lock_guard lock(mutex_);
            ++hashed_;
        }
        release(*index);
    }
}

Result<ContentDigest> ChunkAssembler::finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    if (joiner_thread_.joinable()) joiner_thread_.join();
    if (hasher_thread_.joinable()) hasher_thread_.join();
    // Read without the lock, which is sound because both workers have ended.
    if (failure_) return fail(std::move(*failure_));
    // The output is renamed over an installed file next: its bytes must be on disk first.
    if (auto closed = joiner_.close(DownloadDurability::durable); !closed) return fail(std::move(closed.error()));
    return ContentDigest{joiner_.bytes_written(), to_hex_lower(hasher_.finish())};
}

}  // namespace tovik
