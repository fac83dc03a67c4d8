#include "integrity/chunk_files.hpp"

#include <algorithm>
#include <optional>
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
    // Every piece written is also handed to the hashers given.
    Result<std::uint64_t> copy_to(int out, std::uint64_t limit, Sha256Hasher* whole = nullptr,
                                  Sha256Hasher* chunk = nullptr) {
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
            if (whole) whole->update(piece);
            if (chunk) chunk->update(piece);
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

// Writes the chunk files; with `hashed`, also the digests of what was written.
Result<std::vector<fs::path>> write_chunks(const fs::path& source, const fs::path& folder, std::string_view name,
                                           std::uint64_t size, HashedChunks* hashed) {
    const std::uint64_t count = chunk_count_for_size(size);
    auto source_fd = open_for_reading(source);
    if (!source_fd) return fail(wrap_error_open_file(std::move(source_fd.error()), source));
    ChunkSource reader(source_fd->get());
    std::optional<Sha256Hasher> whole;
    if (hashed) whole.emplace();

    std::vector<fs::path> chunks;
    for (std::uint64_t i = 0; i < count; ++i) {
        fs::path chunk_path = folder / chunk_file_name(name, i, count);
        auto write_error = [&](Error cause) {
            return fail(std::move(cause).context(format_text("写入切片失败: {}", display_path(chunk_path))));
        };
        auto out = create_file_no_follow(chunk_path, chunk_file_mode);
        if (!out)
            return fail(std::move(out.error()).context(format_text("创建切片失败: {}", display_path(chunk_path))));
        std::optional<Sha256Hasher> chunk;
        if (hashed) chunk.emplace();
        auto copied = reader.copy_to(out->get(), chunk_size_bytes, whole ? &*whole : nullptr, chunk ? &*chunk : nullptr);
        if (!copied) return write_error(std::move(copied.error()));
        if (*copied == 0)
            return fail(format_text("源文件提前结束: {}（已写入 {} 个切片，期望 {} 个）", display_path(source), i, count));
        if (auto closed = out->close(); !closed) return write_error(std::move(closed.error()));
        if (hashed) {
            hashed->chunk_sha256.push_back(to_hex_lower(chunk->finish()));
            hashed->size += *copied;
        }
        chunks.push_back(std::move(chunk_path));
    }
    if (hashed) hashed->sha256 = to_hex_lower(whole->finish());
    return chunks;
}

}  // namespace

Result<std::vector<fs::path>> split_file_into_chunks(const fs::path& source, const fs::path& folder) {
    auto prepared = prepare_split(source, folder);
    if (!prepared) return fail(std::move(prepared.error()));
    return write_chunks(source, folder, prepared->name, prepared->size, nullptr);
}

Result<HashedChunks> split_file_into_hashed_chunks(const fs::path& source, const fs::path& folder) {
    auto prepared = prepare_split(source, folder);
    if (!prepared) return fail(std::move(prepared.error()));
    HashedChunks hashed;
    auto chunks = write_chunks(source, folder, prepared->name, prepared->size, &hashed);
    if (!chunks) return fail(std::move(chunks.error()));
    hashed.chunks = std::move(*chunks);
    return hashed;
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
    return write_chunks(source, folder, name, size, nullptr);
}

}  // namespace tovik
