/*
 * Reads a file's chunks in order on a background thread and hands each over with its digest.
 * open() measures the file, fixes the chunk count and starts read_all(), which fills two buffers
 * in turn through read_chunk(). The two sides meet through the counters in State: next() gives
 * back the previous buffer and waits for the wanted chunk, while the thread waits for a free
 * buffer.
 */
#include "integrity/chunk_range_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/text_format.hpp"
#include "files/file_error_context.hpp"
#include "files/path_display.hpp"
#include "files/posix_file.hpp"
#include "integrity/chunk_files.hpp"
#include "integrity/sha256.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// Each piece read is hashed at once, while it is still in the cache.
constexpr std::size_t read_piece_bytes = 262144;

// Asks the descriptor, not the path, so a file put in its place meanwhile does not change the
// answer.
Result<std::uint64_t> size_of_open_file(int fd, const fs::path& source) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(wrap_error_read_file(Error::from_errno(errno), source));
    if (S_ISDIR(st.st_mode)) return fail(wrap_error_read_file(Error::from_errno(EISDIR), source));
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

struct ChunkRangeReader::State {
    fs::path source;
    UniqueFd fd;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    std::uint64_t opened_size = 0;

    // Chunk k is read into buffer k % 2.
    std::array<std::vector<unsigned char>, 2> buffers;
    std::array<std::size_t, 2> lengths{};
    std::array<std::string, 2> digests;

    // Guards the counters, `error` and `stop`. The thread fills buffers, lengths and digests
    // without holding it: the counters decide which side may touch a slot.
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t ready = 0;     // chunks read and hashed
    std::uint64_t released = 0;  // chunks the caller is done with
    std::uint64_t handed = 0;    // chunks handed to the caller
    std::optional<Error> error;  // what stopped the reading at chunk `ready`
    bool stop = false;
    std::thread reader;

    void read_all();
    Result<void> read_chunk(std::uint64_t index);
};

Result<void> ChunkRangeReader::State::read_chunk(std::uint64_t index) {
    const std::size_t slot = static_cast<std::size_t>(index % 2);
    // Full chunks except for the last: with a size of 10 MiB, chunk 2 wants 10485760 - 8388608 =
    // 2097152 bytes.
    const auto want = static_cast<std::size_t>(std::min(chunk_size_bytes, size - index * chunk_size_bytes));
    std::span<unsigned char> buffer = std::span<unsigned char>(buffers[slot]).first(want);
    Sha256Hasher hasher;
    std::size_t got = 0;
    while (got < want) {
        auto n = read_some(fd.get(), buffer.subspan(got, std::min(read_piece_bytes, want - got)));
        if (!n) return fail(wrap_error_read_file(std::move(n.error()), source));
        if (*n == 0) break;
        hasher.update(buffer.subspan(got, *n));
        got += *n;
    }
    if (got == 0)
        return fail(format_text("源文件提前结束: {}（已写入 {} 个切片，期望 {} 个）", display_path(source), index, count));
    lengths[slot] = got;
    digests[slot] = to_hex_lower(hasher.finish());
    return {};
}

void ChunkRangeReader::State::read_all() {
    for (std::uint64_t k = 0; k < count; ++k) {
        {
            // Buffer k % 2 held chunk k - 2: wait until the caller is done with it.
            std::unique_lock lock(mutex);
            // With `released` at r, chunks below r are done with, so r and r + 1 may fill the
            // buffers. At the start r is 0: chunks 0 and 1 are read before the first next(), and
            // chunk 2 waits until next() asks for chunk 1.
            changed.wait(lock, [&] { return stop || k <= released + 1; });
            if (stop) return;
        }
        auto chunk = read_chunk(k);
        {
            // Raising `ready` under the lock publishes the slot's bytes, length and digest
            // together. After an error it stays at the failed chunk's index, so chunks before that
            // one can still be handed out.
            std::lock_guard lock(mutex);
            if (!chunk) error = std::move(chunk.error());
            else ++ready;
        }
        changed.notify_all();
        if (!chunk) return;
    }
}

ChunkRangeReader::ChunkRangeReader(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChunkRangeReader::~ChunkRangeReader() {
    {
        // Set under the lock so that the thread cannot miss it between testing its condition and
        // going to sleep. A chunk being read is finished first.
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->changed.notify_all();
    if (state_->reader.joinable()) state_->reader.join();
}

Result<std::unique_ptr<ChunkRangeReader>> ChunkRangeReader::open(const fs::path& source, std::uint64_t size) {
    auto fd = open_for_reading(source);
    if (!fd) return fail(wrap_error_open_file(std::move(fd.error()), source));
    return open(std::move(*fd), source, size);
}

// Nothing here moves the file position, so `file` must be passed standing at its start.
Result<std::unique_ptr<ChunkRangeReader>> ChunkRangeReader::open(UniqueFd file, const fs::path& source,
                                                                 std::uint64_t size) {
    auto opened_size = size_of_open_file(file.get(), source);
    if (!opened_size) return fail(std::move(opened_size.error()));

    auto state = std::make_unique<State>();
    state->source = source;
    state->fd = std::move(file);
    state->size = size;
    state->count = chunk_count_for_size(size);
    state->opened_size = *opened_size;
    const auto buffer_bytes = static_cast<std::size_t>(std::min(chunk_size_bytes, size));
    for (auto& buffer : state->buffers) buffer.resize(buffer_bytes);

    std::unique_ptr<ChunkRangeReader> reader(new ChunkRangeReader(std::move(state)));
    // The thread refers to the State on the heap, whose address holds when the unique_ptr is
    // moved; the destructor joins before it is freed.
    State& s = *reader->state_;
    s.reader = std::thread([&s] { s.read_all(); });
    return reader;
}

std::uint64_t ChunkRangeReader::opened_size() const { return state_->opened_size; }

std::uint64_t ChunkRangeReader::chunk_count() const { return state_->count; }

Result<ReadChunk> ChunkRangeReader::next() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    const std::uint64_t index = s.handed;
    if (index >= s.count) return fail(format_text("没有序号为 {} 的切片（共 {} 个）", index, s.count));
    // The caller is done with the chunk before this one: its buffer may be refilled.
    s.released = index;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.ready > index || s.error; });
    // The error is copied and `handed` stays as it is, so a further call gives the same error
    // again.
    if (s.ready <= index) return fail(Error(*s.error));
    ++s.handed;
    const std::size_t slot = static_cast<std::size_t>(index % 2);
    return ReadChunk{.index = index,
                     .bytes = std::span<const unsigned char>(s.buffers[slot]).first(s.lengths[slot]),
                     .sha256 = s.digests[slot]};
}

Result<std::uint64_t> ChunkRangeReader::current_size() const {
    return size_of_open_file(state_->fd.get(), state_->source);
}

}  // namespace tovik
