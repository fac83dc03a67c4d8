// Bringing an exported package file from the store into its folder: as the
// chunk set "large/{digest}/..." when the store has one, else as one object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "integrity/file_digest.hpp"
#include "manifest/file_checksum.hpp"
#include "base/cancellation.hpp"
#include "base/error.hpp"

namespace tovik {

// The name beside `destination` under which its download is built and
// checked, so that the final rename stays on one file system:
// ".{name}.tovik-staged". It holds nothing but the destination's name, so
// the next run works on the same file: a download stored whole resumes from
// its working file ".{name}.part", and a file joined from chunks is joined
// anew over what a run that died left there. Two runs never share it, since
// a run holds its folder's run lock.
std::filesystem::path download_staging_path(const std::filesystem::path& destination);

// A finished download at its staging name beside the file it is to become.
// The destination is not touched until `install`; a staged file that is
// dropped before that is removed.
class StagedFile {
public:
    // Reserves the staging name of `destination`; nothing is created.
    explicit StagedFile(std::filesystem::path destination);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    const std::filesystem::path& path() const { return staging_; }
    const std::filesystem::path& destination() const { return destination_; }
    // The size and SHA-256 of the staged content, taken while it was written;
    // null when they were not taken.
    const ContentDigest* written() const { return written_ ? &*written_ : nullptr; }
    void set_written(ContentDigest digest) { written_ = std::move(digest); }

    // Renames the staging file over the destination: one step, so an
    // installed file is never missing. Fails with "移动下载文件失败: {} -> {}"
    // over the system's error; the staging file is then removed.
    Result<void> install();

private:
    void discard() noexcept;

    std::filesystem::path destination_;
    std::filesystem::path staging_;
    std::optional<ContentDigest> written_;
    bool pending_ = true;
};

// Downloads the file with SHA-256 `sha256` for `export_target` (a relative
// path below `dir`, checked before anything is written) to its staging name.
//
// With a digest (64 hexadecimal characters in any letter case, refused
// otherwise; the store addresses the chunk set by its lower-case form) the
// chunk set's info object is read; its chunks are downloaded one by one into
// a private temporary folder and joined into the staging file, which is
// checked for size and digest. A chunk larger than a chunk (4 MiB), or than
// what the info's size leaves for it, is refused as soon as that shows. When the store has no info object for the
// digest (missing or denied), or without a digest, the file is downloaded
// whole from `key`; with a digest that download is verified as well. A file
// that fails its check is deleted, and the message names it. Either way the
// staged file's digest is taken while its bytes are written (`written`), so
// that no check needs to read it again.
Result<StagedFile> stage_store_file(std::string_view key, const std::filesystem::path& dir,
                                   std::string_view export_target, const std::optional<std::string>& sha256,
                                   const CancellationToken& token = CancellationToken::none());

// `stage_store_file`, then the staged file installed over the destination.
Result<void> download_store_file(std::string_view key, const std::filesystem::path& dir,
                                 std::string_view export_target, const std::optional<std::string>& sha256,
                                 const CancellationToken& token = CancellationToken::none());

// Reads "large/{digest}/info" once, without retries: the info, none when the
// store says the object is missing or may not be read, or an error.
Result<std::optional<LargeInfo>> read_large_info(std::string_view digest, const CancellationToken& token);

// True when a text names a missing or denied object: it holds, in any letter
// case, "nosuchkey", "not found", "notfound", "404", "403", "forbidden",
// "accessdenied" or "access denied".
bool is_missing_or_denied_error(std::string_view text);

// True for 64 hexadecimal characters in any letter case.
bool is_sha256_hex(std::string_view digest);

}  // namespace tovik
