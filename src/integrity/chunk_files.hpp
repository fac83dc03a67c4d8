// Cutting a file into the numbered 4 MiB chunk files that are stored under
// "large/". Every chunk but the last is exactly 4 MiB; an empty file has none.
// Chunk i of a file named N is "N.part-" and i zero-filled to the width that
// chunk_file_name() gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "files/posix_file.hpp"

namespace tovik {

inline constexpr std::uint64_t chunk_size_bytes = 4194304;

// Ceiling of size / 4 MiB.
std::uint64_t chunk_count_for_size(std::uint64_t size);

// Splits `source` into chunk files in `folder` (created when missing) after
// removing stale chunk files of the same name; returns the chunk paths in
// index order. Links to the source are followed; chunk files are never
// written through a link.
Result<std::vector<std::filesystem::path>> split_file_into_chunks(const std::filesystem::path& source,
                                                                  const std::filesystem::path& folder);

// Chunk files with the SHA-256 digests of what was written, computed in the
// same pass that wrote them.
struct HashedChunks {
    std::vector<std::filesystem::path> chunks;
    std::vector<std::string> chunk_sha256;  // lower-case hex, one per chunk
    std::string sha256;                     // of all bytes written, in order
    std::uint64_t size = 0;                 // the number of bytes written
};

// As split_file_into_chunks, hashing each chunk and the whole content while it
// is cut. A file that grows while it is cut yields more bytes than its
// measured size (the last chunk may then exceed the remainder), so a caller
// that compares `sha256` and `size` with an earlier reading sees the change.
Result<HashedChunks> split_file_into_hashed_chunks(const std::filesystem::path& source,
                                                   const std::filesystem::path& folder);

// The same digests from one reading of `source`, without writing any chunk
// file (`chunks` stays empty): the whole content's and each 4 MiB chunk's,
// hashed side by side on threads of their own. `size` is the number of bytes
// read: the size measured at the start fixes the number of chunks, nothing
// past that many chunks is read (the last one may take bytes added since),
// and a source that yields nothing for a chunk it should have, or is a
// folder, fails ("读取文件失败: {}").
// Errors: "读取文件大小失败: {}", "打开文件失败: {}", "读取文件失败: {}".
Result<HashedChunks> hash_file_chunks(const std::filesystem::path& source);
// The same from a file already open for reading, named `source` in errors;
// its size is measured on the open file.
Result<HashedChunks> hash_file_chunks(UniqueFd file, const std::filesystem::path& source);

// Cuts a file into hashed chunk files on threads of its own while the caller
// takes the chunks in index order (to upload chunk k while k + 1 is cut).
// The source is read once, front to back: the cutting thread writes each
// piece read to its chunk file, and two more threads hash the same piece
// into its chunk's digest and into the whole digest, so every digest still
// comes from the one pass that wrote the bytes. A chunk is handed out only
// once its file is closed and its digest finished. Memory stays a fixed ring
// of pieces whatever the size. Dropping the stream stops the cutting and
// waits for its threads.
class HashedChunkStream {
public:
    // Checks the source, prepares the folder as split_file_into_chunks does,
    // measures the source's size and starts cutting. Without `hash_whole`
    // only each chunk is hashed (the whole digest of `finish()` is empty): for
    // a caller that compares every chunk's digest with a reading of its own.
    static Result<std::unique_ptr<HashedChunkStream>> start(const std::filesystem::path& source,
                                                            const std::filesystem::path& folder,
                                                            bool hash_whole = true);
    // Reads and hashes the source the same way without writing chunk files
    // (`chunks()` is empty); see hash_file_chunks.
    static Result<std::unique_ptr<HashedChunkStream>> read(const std::filesystem::path& source);
    // As read(source), from a file already open (`source` names it in errors).
    static Result<std::unique_ptr<HashedChunkStream>> read(UniqueFd file, const std::filesystem::path& source);
    ~HashedChunkStream();
    HashedChunkStream(const HashedChunkStream&) = delete;
    HashedChunkStream& operator=(const HashedChunkStream&) = delete;

    // Every chunk path in index order, known before any is written (none
    // when the stream only reads).
    const std::vector<std::filesystem::path>& chunks() const;
    // The size measured when the cutting started (it decides the chunk count).
    std::uint64_t measured_size() const;
    // Waits until chunk `index` is written, closed and hashed; gives its
    // digest, or the error that stopped the cutting before it.
    Result<std::string> wait_for_chunk(std::size_t index);
    // Waits until the whole source is cut and hashed.
    Result<HashedChunks> finish();

private:
    struct State;
    explicit HashedChunkStream(std::unique_ptr<State> state);
    static Result<std::unique_ptr<HashedChunkStream>> read_open_file(UniqueFd file, const std::filesystem::path& source,
                                                                     std::uint64_t size);
    static std::unique_ptr<HashedChunkStream> launch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Deletes the regular files in `folder` named `name`, ".part-" and one or
// more ASCII digits (chunk files of an earlier split, of any width).
Result<void> remove_stale_chunk_files(const std::filesystem::path& folder, std::string_view name);

// Writes ceil(size / 4 MiB) chunk files of `source` into `folder`, reading
// the source once, front to back.
Result<std::vector<std::filesystem::path>> write_chunk_files(const std::filesystem::path& source,
                                                             const std::filesystem::path& folder,
                                                             std::string_view name, std::uint64_t size);

// "{name}.part-{index}", the index zero-filled to 5 digits, or to the number
// of digits of count - 1 when that is more.
std::string chunk_file_name(std::string_view name, std::uint64_t index, std::uint64_t count);

}  // namespace tovik
