// The working file of a download: written as the bytes arrive (through a
// small buffer, so that a fast transfer does not cost a system call per
// piece), made durable on disk, then renamed to the file's name. It is never
// written through a link: one at its name is replaced by the new file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "files/posix_file.hpp"
#include "integrity/file_digest.hpp"
#include "integrity/sha256.hpp"

namespace tovik {

// Whether a finished download is flushed to the disk before it is renamed.
// Scratch files (chunks in a temporary folder that is removed after use and
// before any reuse) skip it: they never need to survive a crash.
enum class DownloadDurability { durable, scratch };

// Whether a working file takes the digest of its content while it is written.
enum class DigestWhileWriting { no, yes };

class WorkingFile {
public:
    // Creates the file, emptying an existing one. Fails with the system's error.
    static Result<WorkingFile> create(const std::filesystem::path& path, DigestWhileWriting digest = DigestWhileWriting::no);
    // Opens an existing file to append to it; with a digest, the bytes already
    // in it are read once into the digest first. The file is the one a look
    // found as a regular file with no other name: anything else at the name
    // now (a link, a hard link to a file elsewhere, a FIFO) is neither waited
    // on nor written, and fails with "文件在检查后被替换". Other failures are
    // the system's.
    static Result<WorkingFile> open_for_append(const std::filesystem::path& path,
                                               DigestWhileWriting digest = DigestWhileWriting::no);

    // Adds `bytes` at the end of the file.
    Result<void> write(std::string_view bytes);
    // Writes what is buffered, makes the content durable (unless scratch) and closes the file.
    Result<void> finish(DownloadDurability durability = DownloadDurability::durable);
    // Writes what is buffered as far as possible and closes the file, after a
    // failure: the bytes received so far stay for a resumed download.
    void close();

    // After a successful `finish` of a file opened with a digest: the size and
    // SHA-256 of its whole content, the bytes that were there first included.
    std::optional<ContentDigest> digest() const { return digest_; }

private:
    WorkingFile(UniqueFd fd, DigestWhileWriting digest);
    Result<void> flush();
    Result<void> hash_existing_content();

    UniqueFd fd_;
    std::string buffer_;
    std::unique_ptr<Sha256Hasher> hasher_;
    std::uint64_t hashed_bytes_ = 0;
    std::optional<ContentDigest> digest_;
};

// Size of the file at `path`, or none when its metadata cannot be read.
std::optional<std::uint64_t> existing_file_size(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file there; a durable rename is flushed to disk.
Result<void> rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to,
                               DownloadDurability durability = DownloadDurability::durable);

}  // namespace tovik
