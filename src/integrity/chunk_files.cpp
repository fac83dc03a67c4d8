#include "integrity/chunk_files.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_error_context.hpp"
#include "files/path_display.hpp"
#include "files/posix_file.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "integrity/sha256.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view chunk_name_infix = ".part-";
constexpr std::size_t chunk_name_min_width = 5;
// Chunk files are working copies in a private folder; keep them private too.
constexpr mode_t chunk_file_mode = 0600;

std::size_t decimal_digits(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 10) v /= 10, ++n;
    return n;
}

bool is_ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The source read once, front to back, through one buffer that serves every
// chunk in turn: bytes read ahead for one chunk are handed to the next.
// Chunk files are written straight from that buffer. 64 KiB reads and writes
// measured clearly faster than 8 KiB ones (and than 128 KiB) on a 1 GiB file.
class ChunkSource {
public:
    static constexpr std::size_t buffer_bytes = 65536;

    explicit ChunkSource(int fd) : fd_(fd), buffer_(buffer_bytes) {}

    // Copies up to `limit` bytes to `out`; returns the number copied (fewer
    // only when the source ends). Read and write failures are returned as is.
    Result<std::uint64_t> copy_to(int out, std::uint64_t limit) {
        std::uint64_t copied = 0;
        while (copied < limit) {
            if (begin_ == end_) {
                auto n = read_some(fd_, buffer_);
                if (!n) return fail(std::move(n.error()));
                if (*n == 0) break;
                begin_ = 0;
                end_ = *n;
            }
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - begin_, limit - copied));
            const auto piece = std::span<const unsigned char>(buffer_).subspan(begin_, take);
            if (auto w = write_all(out, piece); !w) return fail(std::move(w.error()));
            begin_ += take;
            copied += take;
        }
        return copied;
    }

private:
    int fd_;
    std::vector<unsigned char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

std::uint64_t chunk_count_for_size(std::uint64_t size) {
    return size / chunk_size_bytes + (size % chunk_size_bytes != 0 ? 1 : 0);
}

std::string chunk_file_name(std::string_view name, std::uint64_t index, std::uint64_t count) {
    const std::size_t width = std::max(chunk_name_min_width, decimal_digits(count == 0 ? 0 : count - 1));
    std::string digits = std::to_string(index);
    std::string out(name);
    out += chunk_name_infix;
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
    return out;
}

namespace {

struct PreparedSplit {
    std::string name;
    std::uint64_t size = 0;
};

// Checks the source, creates the folder and clears chunk files of an earlier split.
Result<PreparedSplit> prepare_split(const fs::path& source, const fs::path& folder) {
    struct stat st{};
    if (::stat(source.c_str(), &st) != 0)
        return fail(Error::from_errno(errno).context(format_text("读取文件信息失败: {}", display_path(source))));
    if (!S_ISREG(st.st_mode)) return fail(format_text("不是普通文件: {}", display_path(source)));
    const auto size = static_cast<std::uint64_t>(st.st_size);

    const fs::path file_name = source.filename();
    const std::string& name = file_name.native();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
        return fail(format_text("文件名不是合法 UTF-8: {}", display_path(source)));

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error::from_error_code(ec).context(format_text("创建切片目录失败: {}", display_path(folder))));

    if (auto removed = remove_stale_chunk_files(folder, name); !removed) return fail(std::move(removed.error()));
    return PreparedSplit{name, size};
}

// Writes the chunk files.
Result<std::vector<fs::path>> write_chunks(const fs::path& source, const fs::path& folder, std::string_view name,
                                           std::uint64_t size) {
    const std::uint64_t count = chunk_count_for_size(size);
    auto source_fd = open_for_reading(source);
    if (!source_fd) return fail(wrap_error_open_file(std::move(source_fd.error()), source));
    ChunkSource reader(source_fd->get());

    std::vector<fs::path> chunks;
    for (std::uint64_t i = 0; i < count; ++i) {
        fs::path chunk_path = folder / chunk_file_name(name, i, count);
        auto write_error = [&](Error cause) {
            return fail(std::move(cause).context(format_text("写入切片失败: {}", display_path(chunk_path))));
        };
        auto out = create_file_no_follow(chunk_path, chunk_file_mode);
        if (!out)
            return fail(std::move(out.error()).context(format_text("创建切片失败: {}", display_path(chunk_path))));
        auto copied = reader.copy_to(out->get(), chunk_size_bytes);
        if (!copied) return write_error(std::move(copied.error()));
        if (*copied == 0)
            return fail(format_text("源文件提前结束: {}（已写入 {} 个切片，期望 {} 个）", display_path(source), i, count));
        if (auto closed = out->close(); !closed) return write_error(std::move(closed.error()));
        chunks.push_back(std::move(chunk_path));
    }
    return chunks;
}

}  // namespace

Result<std::vector<fs::path>> split_file_into_chunks(const fs::path& source, const fs::path& folder) {
    auto prepared = prepare_split(source, folder);
    if (!prepared) return fail(std::move(prepared.error()));
    return write_chunks(source, folder, prepared->name, prepared->size);
}

Result<HashedChunks> split_file_into_hashed_chunks(const fs::path& source, const fs::path& folder) {
    auto stream = HashedChunkStream::start(source, folder);
    if (!stream) return fail(std::move(stream.error()));
    return (*stream)->finish();
}

Result<HashedChunks> hash_file_chunks(const fs::path& source) {
    auto stream = HashedChunkStream::read(source);
    if (!stream) return fail(std::move(stream.error()));
    return (*stream)->finish();
}

Result<HashedChunks> hash_file_chunks(UniqueFd file, const fs::path& source) {
    auto stream = HashedChunkStream::read(std::move(file), source);
    if (!stream) return fail(std::move(stream.error()));
    return (*stream)->finish();
}

namespace {

// Pieces in flight between the cutting thread and the two hashers: the cutter
// refills a piece only after both hashers are done with it.
constexpr std::size_t stream_piece_bytes = 262144;
constexpr std::size_t stream_piece_count = 16;

}  // namespace

struct HashedChunkStream::State {
    fs::path source;
    bool write_files = true;      // false: the source is only read and hashed
    bool whole_wanted = true;     // false: only each chunk is hashed
    std::vector<fs::path> chunks;  // the chunk files, when they are written
    std::uint64_t count = 0;
    std::uint64_t measured_size = 0;
    UniqueFd source_fd;
    std::vector<std::vector<unsigned char>> pieces;

    // Waking a thread costs far more than hashing a piece, so each side is
    // woken only when it has something to do: the cutter when half of the
    // ring is free again, the hashers when a piece or a chunk end is there,
    // the caller when a chunk's digest or the end is known.
    std::mutex mutex;
    std::condition_variable space;    // the cutter waits here
    std::condition_variable data;     // the hashers wait here
    std::condition_variable changed;  // the caller waits here
    std::vector<std::size_t> piece_length;  // bytes held by each piece
    std::uint64_t pieces_filled = 0;        // read and written, in order
    std::uint64_t pieces_whole_hashed = 0;  // the whole hasher is done with them
    std::uint64_t pieces_chunk_hashed = 0;  // the chunk hasher is done with them
    std::vector<std::uint64_t> chunk_ends;  // per closed chunk file: pieces_filled after its last piece
    std::vector<std::string> chunk_sha256;  // of the chunks closed and hashed so far
    std::uint64_t bytes_cut = 0;
    std::optional<Error> error;             // what stopped the cutting
    bool cutting_done = false;
    bool chunks_done = false;  // every chunk closed before the cutting ended is hashed
    bool whole_done = false;
    bool stop = false;
    std::string whole_sha256;

    std::thread cutter;
    std::thread chunk_hasher;
    std::thread whole_hasher;

    std::uint64_t pieces_in_flight() const {
        const std::uint64_t hashed =
            whole_wanted ? std::min(pieces_whole_hashed, pieces_chunk_hashed) : pieces_chunk_hashed;
        return pieces_filled - hashed;
    }
    // After a hasher let go of a piece (the mutex held).
    void piece_released() {
        if (pieces_in_flight() <= stream_piece_count / 2) space.notify_one();
    }

    Result<void> cut_all();
    Result<void> cut_chunk(std::size_t index);
    void hash_chunks();
    void hash_whole();
};

Result<void> HashedChunkStream::State::cut_chunk(std::size_t index) {
    auto write_error = [&](Error cause) {
        if (!write_files) return fail(wrap_error_read_file(std::move(cause), source));
        return fail(std::move(cause).context(format_text("写入切片失败: {}", display_path(chunks[index]))));
    };
    UniqueFd out;
    if (write_files) {
        auto created = create_file_no_follow(chunks[index], chunk_file_mode);
        if (!created)
            return fail(std::move(created.error()).context(format_text("创建切片失败: {}", display_path(chunks[index]))));
        out = std::move(*created);
    }
    std::uint64_t copied = 0;
    while (copied < chunk_size_bytes) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex);
            // A full ring is refilled only once half of it is free.
            if (pieces_in_flight() >= stream_piece_count)
                space.wait(lock, [&] { return stop || pieces_in_flight() <= stream_piece_count / 2; });
            if (stop) return fail("切片已取消");
            slot = static_cast<std::size_t>(pieces_filled % stream_piece_count);
        }
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(stream_piece_bytes, chunk_size_bytes - copied));
        auto n = read_some(source_fd.get(), std::span<unsigned char>(pieces[slot]).first(room));
        if (!n) return write_error(std::move(n.error()));
        if (*n == 0) break;
        if (write_files) {
            if (auto w = write_all(out.get(), std::span<const unsigned char>(pieces[slot]).first(*n)); !w)
                return write_error(std::move(w.error()));
        }
        {
            std::lock_guard lock(mutex);
            piece_length[slot] = *n;
            ++pieces_filled;
        }
        data.notify_all();
        copied += *n;
    }
    if (copied == 0) {
        if (!write_files) return write_error(Error("unexpected end of file"));
        return fail(format_text("源文件提前结束: {}（已写入 {} 个切片，期望 {} 个）", display_path(source), index, count));
    }
    if (auto closed = out.close(); !closed) return write_error(std::move(closed.error()));
    {
        std::lock_guard lock(mutex);
        chunk_ends.push_back(pieces_filled);
        bytes_cut += copied;
    }
    data.notify_all();
    return {};
}

Result<void> HashedChunkStream::State::cut_all() {
    for (std::size_t i = 0; i < count; ++i)
        if (auto cut = cut_chunk(i); !cut) return cut;
    return {};
}

// A chunk's digest is finished once its file is closed and all its pieces
// hashed, so a chunk handed out is one whose file holds exactly those bytes.
void HashedChunkStream::State::hash_chunks() {
    std::optional<Sha256Hasher> chunk;
    chunk.emplace();
    std::size_t finished = 0;
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex);
            auto chunk_complete = [&] { return finished < chunk_ends.size() && pieces_chunk_hashed == chunk_ends[finished]; };
            data.wait(lock, [&] { return stop || chunk_complete() || pieces_chunk_hashed < pieces_filled || cutting_done; });
            if (stop) return;
            if (chunk_complete()) {
                lock.unlock();
                std::string digest = to_hex_lower(chunk->finish());
                chunk.emplace();
                lock.lock();
                chunk_sha256.push_back(std::move(digest));
                ++finished;
                lock.unlock();
                changed.notify_all();
                continue;
            }
            if (pieces_chunk_hashed == pieces_filled) {  // the cutting is over and every chunk handed out
                chunks_done = true;
                lock.unlock();
                changed.notify_all();
                return;
            }
            slot = static_cast<std::size_t>(pieces_chunk_hashed % stream_piece_count);
        }
        // The cutter leaves this piece alone until it is counted as hashed.
        chunk->update(std::span<const unsigned char>(pieces[slot]).first(piece_length[slot]));
        {
            std::lock_guard lock(mutex);
            ++pieces_chunk_hashed;
            piece_released();
        }
    }
}

void HashedChunkStream::State::hash_whole() {
    Sha256Hasher whole;
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex);
            data.wait(lock, [&] { return stop || pieces_whole_hashed < pieces_filled || cutting_done; });
            if (stop) return;
            if (pieces_whole_hashed == pieces_filled) break;  // the cutting is over and every piece hashed
            slot = static_cast<std::size_t>(pieces_whole_hashed % stream_piece_count);
        }
        whole.update(std::span<const unsigned char>(pieces[slot]).first(piece_length[slot]));
        {
            std::lock_guard lock(mutex);
            ++pieces_whole_hashed;
            piece_released();
        }
    }
    std::string digest = to_hex_lower(whole.finish());
    {
        std::lock_guard lock(mutex);
        whole_sha256 = std::move(digest);
        whole_done = true;
    }
    changed.notify_all();
}

HashedChunkStream::HashedChunkStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

HashedChunkStream::~HashedChunkStream() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    for (std::condition_variable* cv : {&state_->space, &state_->data, &state_->changed}) cv->notify_all();
    for (std::thread* t : {&state_->cutter, &state_->chunk_hasher, &state_->whole_hasher})
        if (t->joinable()) t->join();
}

Result<std::unique_ptr<HashedChunkStream>> HashedChunkStream::start(const fs::path& source, const fs::path& folder,
                                                                     bool hash_whole) {
    auto prepared = prepare_split(source, folder);
    if (!prepared) return fail(std::move(prepared.error()));
    auto source_fd = open_for_reading(source);
    if (!source_fd) return fail(wrap_error_open_file(std::move(source_fd.error()), source));

    auto state = std::make_unique<State>();
    state->source = source;
    state->whole_wanted = hash_whole;
    state->whole_done = !hash_whole;
    state->measured_size = prepared->size;
    state->source_fd = std::move(*source_fd);
    state->count = chunk_count_for_size(prepared->size);
    for (std::uint64_t i = 0; i < state->count; ++i)
        state->chunks.push_back(folder / chunk_file_name(prepared->name, i, state->count));
    return launch(std::move(state));
}

Result<std::unique_ptr<HashedChunkStream>> HashedChunkStream::read(const fs::path& source) {
    auto size = file_size_of(source);
    if (!size) return fail(wrap_error_file_size(std::move(size.error()), source));
    auto source_fd = open_for_reading(source);
    if (!source_fd) return fail(wrap_error_open_file(std::move(source_fd.error()), source));
    return read_open_file(std::move(*source_fd), source, *size);
}

Result<std::unique_ptr<HashedChunkStream>> HashedChunkStream::read(UniqueFd file, const fs::path& source) {
    struct stat opened{};
    if (::fstat(file.get(), &opened) != 0)
        return fail(wrap_error_file_size(Error::from_errno(errno), source));
    return read_open_file(std::move(file), source, static_cast<std::uint64_t>(opened.st_size));
}

Result<std::unique_ptr<HashedChunkStream>> HashedChunkStream::read_open_file(UniqueFd file, const fs::path& source,
                                                                              std::uint64_t size) {
    // A folder cannot be read, whatever size it reports (0 on some file
    // systems, which would ask for no chunk and so for no read at all).
    struct stat opened{};
    if (::fstat(file.get(), &opened) == 0 && S_ISDIR(opened.st_mode))
        return fail(wrap_error_read_file(Error::from_errno(EISDIR), source));

    auto state = std::make_unique<State>();
    state->source = source;
    state->write_files = false;
    state->measured_size = size;
    state->source_fd = std::move(file);
    state->count = chunk_count_for_size(size);
    return launch(std::move(state));
}

std::unique_ptr<HashedChunkStream> HashedChunkStream::launch(std::unique_ptr<State> state) {
    state->pieces.assign(stream_piece_count, std::vector<unsigned char>(stream_piece_bytes));
    state->piece_length.assign(stream_piece_count, 0);

    std::unique_ptr<HashedChunkStream> stream(new HashedChunkStream(std::move(state)));
    State& s = *stream->state_;
    s.cutter = std::thread([&s] {
        auto cut = s.cut_all();
        {
            std::lock_guard lock(s.mutex);
            if (!cut) s.error = std::move(cut.error());
            s.cutting_done = true;
        }
        s.data.notify_all();
        s.changed.notify_all();
    });
    s.chunk_hasher = std::thread([&s] { s.hash_chunks(); });
    if (s.whole_wanted) s.whole_hasher = std::thread([&s] { s.hash_whole(); });
    return stream;
}

const std::vector<fs::path>& HashedChunkStream::chunks() const { return state_->chunks; }

std::uint64_t HashedChunkStream::measured_size() const { return state_->measured_size; }

Result<std::string> HashedChunkStream::wait_for_chunk(std::size_t index) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.chunk_sha256.size() > index || s.chunks_done; });
    if (index < s.chunk_sha256.size()) return s.chunk_sha256[index];
    if (s.error) return fail(Error(*s.error));
    return fail(format_text("没有序号为 {} 的切片（共 {} 个）", index, s.count));
}

Result<HashedChunks> HashedChunkStream::finish() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.whole_done && s.chunks_done; });
    if (s.error) return fail(Error(*s.error));
    return HashedChunks{.chunks = s.chunks, .chunk_sha256 = s.chunk_sha256, .sha256 = s.whole_sha256, .size = s.bytes_cut};
}

Result<void> remove_stale_chunk_files(const fs::path& folder, std::string_view name) {
    const std::string prefix = std::string(name) + std::string(chunk_name_infix);
    auto listing_error = [&](const std::error_code& ec) {
        return fail(Error::from_error_code(ec).context(format_text("读取切片目录失败: {}", display_path(folder))));
    };

    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return listing_error(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return listing_error(ec);
        const std::string entry_name = it->path().filename().native();
        if (entry_name.size() <= prefix.size() || !entry_name.starts_with(prefix)) continue;
        if (!is_valid_utf8(entry_name) || !is_ascii_digits(std::string_view(entry_name).substr(prefix.size()))) continue;
        // A folder or a link with a chunk file's name is left alone.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return listing_error(ec);
        if (!fs::is_regular_file(status)) continue;
        if (::unlink(it->path().c_str()) != 0)
            return fail(Error::from_errno(errno).context(format_text("删除旧切片失败: {}", display_path(it->path()))));
    }
    if (ec) return listing_error(ec);
    return {};
}

Result<std::vector<fs::path>> write_chunk_files(const fs::path& source, const fs::path& folder, std::string_view name,
                                                std::uint64_t size) {
    return write_chunks(source, folder, name, size);
}

}  // namespace tovik
